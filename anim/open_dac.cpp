#include "anim/open_dac.h"

#include "anim/fli_decode.h"
#include "platform/pc.h"

PROGRAM_STATE(OpenDacState, open_dac_state);

void Open_Dac() {
    DosFile* f = dos_fopen("VESKADAC.IND", "rb");
    if (!f) {
        dos_printf("File not found or file error : DAC.IND\n");
        dos_exit(0);
    }
    // Whole entries only: a last entry cut short keeps its earlier value.
    uint8_t bytes[8 * 4];
    const size_t entries = dos_fread(bytes, 4, 8, f);
    for (size_t i = 0; i < entries; i++) Dac_Index[i] = int32_t(anim::le32(bytes + i * 4));
    dos_fclose(f);
}
