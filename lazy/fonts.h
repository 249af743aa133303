// FreeType's and HarfBuzz's headers and the functions the outline font calls, opened on
// first use (lazy/lazy_lib.h). Include after every other header.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include "lazy/lazy_lib.h"

// FreeType's functions, each replaced by a pointer looked up from libfreetype at its first call.
// The header includes above supply the types decltype needs, which is why they come before the
// defines.
#define FT_Done_Face VESKA_LAZY(freetype, FT_Done_Face)
#define FT_Done_FreeType VESKA_LAZY(freetype, FT_Done_FreeType)
#define FT_Get_Char_Index VESKA_LAZY(freetype, FT_Get_Char_Index)
#define FT_Get_Sfnt_Table VESKA_LAZY(freetype, FT_Get_Sfnt_Table)
#define FT_Init_FreeType VESKA_LAZY(freetype, FT_Init_FreeType)
#define FT_Load_Glyph VESKA_LAZY(freetype, FT_Load_Glyph)
#define FT_New_Face VESKA_LAZY(freetype, FT_New_Face)
#define FT_Render_Glyph VESKA_LAZY(freetype, FT_Render_Glyph)
#define FT_Select_Charmap VESKA_LAZY(freetype, FT_Select_Charmap)
#define FT_Set_Pixel_Sizes VESKA_LAZY(freetype, FT_Set_Pixel_Sizes)
// HarfBuzz's functions, including the hb_ft_* bridge to FreeType, are looked up in libharfbuzz, so
// code using them loads both libharfbuzz and libfreetype.
#define hb_buffer_add_utf32 VESKA_LAZY(harfbuzz, hb_buffer_add_utf32)
#define hb_buffer_create VESKA_LAZY(harfbuzz, hb_buffer_create)
#define hb_buffer_destroy VESKA_LAZY(harfbuzz, hb_buffer_destroy)
#define hb_buffer_get_glyph_infos VESKA_LAZY(harfbuzz, hb_buffer_get_glyph_infos)
#define hb_buffer_get_glyph_positions VESKA_LAZY(harfbuzz, hb_buffer_get_glyph_positions)
#define hb_buffer_guess_segment_properties VESKA_LAZY(harfbuzz, hb_buffer_guess_segment_properties)
#define hb_font_destroy VESKA_LAZY(harfbuzz, hb_font_destroy)
#define hb_ft_font_changed VESKA_LAZY(harfbuzz, hb_ft_font_changed)
#define hb_ft_font_create_referenced VESKA_LAZY(harfbuzz, hb_ft_font_create_referenced)
#define hb_ft_font_set_load_flags VESKA_LAZY(harfbuzz, hb_ft_font_set_load_flags)
// hb_shape, like each entry here, is resolved on its first call; if libharfbuzz cannot load, that
// call prints the library's load error and exits with status 1.
#define hb_shape VESKA_LAZY(harfbuzz, hb_shape)
