// The demo media read by the program's own loaders on the emulated PC give what the
// host-side decoders give: writer and loader agree on every byte.
#include <gtest/gtest.h>

#include <cstring>

#include "demo/demo_game.h"
#include "display/palette.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "gfx/loadsfbk.h"
#include "gfx/veskafx4.h"
#include "tests/support/pc_fixture.h"

namespace {

class DemoLoadersTest : public testsupport::PcTest {
  protected:
    // The base SetUp runs first, then the demo files are written into the test folder, then the
    // machine boots, so the program's loaders find the files in place.
    void SetUp() override {
        PcTest::SetUp();
        demo::write_demo_game(dir());
        boot();
    }
};

TEST_F(DemoLoadersTest, PicturesAndPalettesLoadAsWritten) {
    for (const char* name : {"END06.FBK", "END1.FBK", "END2.FBK"}) {
        const formats::IndexedImage host = formats::decode_fbk(read_file(name));
        // Filled with 0xEE so any byte Load_FBK leaves unwritten shows as a mismatch.
        std::vector<uint8_t> buffer(64000, 0xEE);
        Load_FBK(name, buffer.data());
        EXPECT_EQ(buffer, host.pixels) << name;
    }
    for (const char* name : {"END1.PAL", "END3.PAL", "END4.PAL"}) {
        const formats::Palette host = formats::decode_palette(read_file(name), 0);
        uint8_t r[256], g[256], b[256];
        Load_Palette(name, 0, r, g, b);
        // ASSERT stops at the first differing entry instead of reporting all 256.
        for (int i = 0; i < 256; i++)
            ASSERT_EQ((formats::Rgb{r[i], g[i], b[i]}), host[size_t(i)]) << name << " entry " << i;
    }
}

TEST_F(DemoLoadersTest, StaffSpritesLoadAsWritten) {
    const std::vector<formats::IndexedImage> host = formats::decode_fx4(read_file("STAFF.FX4"));
    Load_FX4("STAFF.FX4", 0);
    // The loader's count for slot 0 must match the number of sprites the host decoder finds.
    ASSERT_EQ(ITEM[0].count, int16_t(host.size()));
    for (size_t i = 0; i < host.size(); i++) {
        const Fx4Sprite& s = ITEM[0].entry[i];
        EXPECT_EQ(s.width, host[i].width) << "sprite " << i;
        EXPECT_EQ(s.height, host[i].height) << "sprite " << i;
        // The loaded data is compared with the host's row encoding, only over that encoding's
        // length.
        const std::vector<uint8_t> rows = formats::encode_sprite_rows(host[i]);
        ASSERT_NE(s.data, nullptr) << "sprite " << i;
        EXPECT_EQ(std::memcmp(s.data, rows.data(), rows.size()), 0) << "sprite " << i;
    }
    // Releases slot 0, which Load_FX4 filled above.
    Free_FX4(0);
}

}  // namespace
