// FFmpeg's headers the recorder and the picture decoder use, and every FFmpeg function
// they call opened on first use (lazy/lazy_lib.h). Include this instead of FFmpeg's
// headers, after every other header.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "lazy/lazy_lib.h"

// Each name becomes a call to a lambda that returns a function pointer, so
// av_find_best_stream(...) calls through that pointer. The pointer is fetched once per call site,
// the library is opened on first use, and a missing function ends the program with status 1.
// Inside the expansion the name is not expanded again, so decltype(&::name) and #name refer to
// FFmpeg's own declaration, which the includes above must already have made.
#define av_find_best_stream VESKA_LAZY(avformat, av_find_best_stream)
#define av_interleaved_write_frame VESKA_LAZY(avformat, av_interleaved_write_frame)
#define av_read_frame VESKA_LAZY(avformat, av_read_frame)
#define av_write_trailer VESKA_LAZY(avformat, av_write_trailer)
// These are object-like macros, so any later mention of these names, including one in a header
// included after this one, is rewritten the same way.
#define avformat_alloc_output_context2 VESKA_LAZY(avformat, avformat_alloc_output_context2)
#define avformat_close_input VESKA_LAZY(avformat, avformat_close_input)
#define avformat_find_stream_info VESKA_LAZY(avformat, avformat_find_stream_info)
#define avformat_free_context VESKA_LAZY(avformat, avformat_free_context)
#define avformat_new_stream VESKA_LAZY(avformat, avformat_new_stream)
#define avformat_open_input VESKA_LAZY(avformat, avformat_open_input)
#define avformat_write_header VESKA_LAZY(avformat, avformat_write_header)
#define avio_closep VESKA_LAZY(avformat, avio_closep)
#define avio_open VESKA_LAZY(avformat, avio_open)
// The packet functions are looked up in libavcodec, not libavformat; each name must be paired with
// the library that exports it, or symbol() fails.
#define av_packet_alloc VESKA_LAZY(avcodec, av_packet_alloc)
#define av_packet_free VESKA_LAZY(avcodec, av_packet_free)
#define av_packet_rescale_ts VESKA_LAZY(avcodec, av_packet_rescale_ts)
#define av_packet_unref VESKA_LAZY(avcodec, av_packet_unref)
// Because the static is per call site, two places calling the same function each do their own
// lookup; symbol() reuses the library's single dlopen handle, so only the dlsym is repeated.
#define avcodec_alloc_context3 VESKA_LAZY(avcodec, avcodec_alloc_context3)
#define avcodec_find_decoder VESKA_LAZY(avcodec, avcodec_find_decoder)
#define avcodec_find_encoder VESKA_LAZY(avcodec, avcodec_find_encoder)
#define avcodec_find_encoder_by_name VESKA_LAZY(avcodec, avcodec_find_encoder_by_name)
#define avcodec_free_context VESKA_LAZY(avcodec, avcodec_free_context)
#define avcodec_get_name VESKA_LAZY(avcodec, avcodec_get_name)
#define avcodec_open2 VESKA_LAZY(avcodec, avcodec_open2)
#define avcodec_parameters_from_context VESKA_LAZY(avcodec, avcodec_parameters_from_context)
#define avcodec_parameters_to_context VESKA_LAZY(avcodec, avcodec_parameters_to_context)
#define avcodec_receive_frame VESKA_LAZY(avcodec, avcodec_receive_frame)
#define avcodec_receive_packet VESKA_LAZY(avcodec, avcodec_receive_packet)
#define avcodec_send_frame VESKA_LAZY(avcodec, avcodec_send_frame)
#define avcodec_send_packet VESKA_LAZY(avcodec, avcodec_send_packet)
// The audio FIFO, channel layout, dictionary, frame, option, log and error helpers all come from
// libavutil.
#define av_audio_fifo_alloc VESKA_LAZY(avutil, av_audio_fifo_alloc)
#define av_audio_fifo_free VESKA_LAZY(avutil, av_audio_fifo_free)
#define av_audio_fifo_read VESKA_LAZY(avutil, av_audio_fifo_read)
#define av_audio_fifo_size VESKA_LAZY(avutil, av_audio_fifo_size)
#define av_audio_fifo_write VESKA_LAZY(avutil, av_audio_fifo_write)
#define av_channel_layout_copy VESKA_LAZY(avutil, av_channel_layout_copy)
#define av_channel_layout_default VESKA_LAZY(avutil, av_channel_layout_default)
#define av_dict_free VESKA_LAZY(avutil, av_dict_free)
#define av_dict_get VESKA_LAZY(avutil, av_dict_get)
#define av_dict_parse_string VESKA_LAZY(avutil, av_dict_parse_string)
#define av_dict_set VESKA_LAZY(avutil, av_dict_set)
#define av_frame_alloc VESKA_LAZY(avutil, av_frame_alloc)
#define av_frame_free VESKA_LAZY(avutil, av_frame_free)
#define av_frame_get_buffer VESKA_LAZY(avutil, av_frame_get_buffer)
#define av_frame_make_writable VESKA_LAZY(avutil, av_frame_make_writable)
#define av_frame_unref VESKA_LAZY(avutil, av_frame_unref)
#define av_log_set_level VESKA_LAZY(avutil, av_log_set_level)
#define av_opt_set VESKA_LAZY(avutil, av_opt_set)
#define av_opt_set_int VESKA_LAZY(avutil, av_opt_set_int)
#define av_reduce VESKA_LAZY(avutil, av_reduce)
#define av_strerror VESKA_LAZY(avutil, av_strerror)
// Image scaling and pixel-format conversion come from libswscale.
#define sws_freeContext VESKA_LAZY(swscale, sws_freeContext)
#define sws_getCachedContext VESKA_LAZY(swscale, sws_getCachedContext)
#define sws_getCoefficients VESKA_LAZY(swscale, sws_getCoefficients)
#define sws_getContext VESKA_LAZY(swscale, sws_getContext)
#define sws_scale VESKA_LAZY(swscale, sws_scale)
#define sws_setColorspaceDetails VESKA_LAZY(swscale, sws_setColorspaceDetails)
// Audio resampling comes from libswresample, which is opened only when one of these functions is
// first called.
#define swr_alloc_set_opts2 VESKA_LAZY(swresample, swr_alloc_set_opts2)
#define swr_convert VESKA_LAZY(swresample, swr_convert)
#define swr_free VESKA_LAZY(swresample, swr_free)
#define swr_get_out_samples VESKA_LAZY(swresample, swr_get_out_samples)
// swr_init also goes through the pointer, so the first resampler setup pays for loading the
// library.
#define swr_init VESKA_LAZY(swresample, swr_init)
