// Every way the ending can end leaves the machine as the program found it: the BIOS
// handlers on vectors 8 and 9, the PIT at its full period, text mode, no file left open,
// and every file of the game drive as it was (contents and modification times).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/time.h"
#include "tests/support/pc_fixture.h"
#include "tools/commands/launch.h"

namespace {

namespace fs = std::filesystem;

// Every file under the folder: relative name -> modification time and contents.
std::map<std::string, std::string> folder_state(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        state[fs::relative(e.path(), dir).string()] =
            std::to_string(e.last_write_time().time_since_epoch().count()) + ":" + bytes;
    }
    return state;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ExitPathTest : public testsupport::PcTest {};

TEST_F(ExitPathTest, EveryEndLeavesTheMachineAsItWas) {
    struct Row {
        const char* name;
        std::function<void(const std::string& dir, platform::MachineConfig&)> setup;
        int status;
        std::string console;
        uint64_t mode_sets;           // 0: never switched; 2: to graphics and back
        double close_window_at = -1;  // virtual seconds; the window's close asks for an exit
    };
    auto nothing = [](const std::string&, platform::MachineConfig&) {};
    auto remove = [](const char* file) {
        return [file](const std::string& dir, platform::MachineConfig&) {
            fs::remove(dir + "/" + file);
        };
    };
    const Row rows[] = {
        {"the whole ending", nothing, 0, "", 2},
        {"record refused",
         [](const std::string& dir, platform::MachineConfig&) {
             write_bytes(dir + "/MURDOL.DAT",
                         tools::launch_record(3, tools::kTitleSegment, tools::kTitleOffset, 2));
         },
         0, "", 0},
        {"sprite bank missing", remove("STAFF.FX4"), 0, "", 2},
        {"sprite bank damaged",
         [](const std::string& dir, platform::MachineConfig&) {
             fs::resize_file(dir + "/STAFF.FX4", fs::file_size(dir + "/STAFF.FX4") / 2);
         },
         1, "\nSTAFF.FX4: file ends early", 2},
        {"no memory for the sprites",
         [](const std::string&, platform::MachineConfig& c) {
             c.heap_bytes = 2 * 64000 + 45 + 100;
         },
         1, "\n Cann't allocated memory", 2},
        {"no memory for the frame buffers",
         [](const std::string&, platform::MachineConfig& c) { c.heap_bytes = 64000 + 45; }, 0, "",
         2},
        {"first picture missing", remove("END06.FBK"), 0, "File not found : END06.FBK", 2},
        {"song missing", remove("S-END2.FX4"), 0, "\nS-END2.FX4 file not found", 2},
        {"instrument bank missing", remove("SIGNAL.BNK"), 0, "\nSIGNAL.BNK file not found", 2},
        {"no memory for the song",
         [](const std::string& dir, platform::MachineConfig& c) {
             // Frame buffers and the sprites' rows (the bank's 11 records) fit, the song not.
             c.heap_bytes = uint32_t(2 * 64000 + fs::file_size(dir + "/STAFF.FX4") - 30 - 4 * 11);
         },
         0, "\nNot enough memory", 2},
        {"window closed during the fade-in", nothing, 0, "", 2, 1.5},
        {"window closed while the music plays", nothing, 0, "", 2, 14},
        {"watchdog",
         [](const std::string&, platform::MachineConfig& c) {
             c.watchdog = platform::osc_from_seconds(2);
         },
         3, "", 2},
        {"watchdog while the music plays",
         [](const std::string&, platform::MachineConfig& c) {
             c.watchdog = platform::osc_from_seconds(14);
         },
         3, "", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir());
        demo::write_demo_game(dir());
        write_file("MURDOL.DAT",
                   tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2));
        auto cfg = default_config();
        cfg.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
        row.setup(dir(), cfg);
        const auto before = folder_state(dir());
        boot(cfg);
        bool clock_taken = false;  // by the music, when the window closed
        if (row.close_window_at >= 0) {
            pc().schedule(platform::osc_from_seconds(row.close_window_at), [&] {
                clock_taken = pc().vector(8) != &platform::bios_clock_handler;
                pc().request_exit(0);
            });
        }

        EXPECT_EQ(run(&veskaend_main), row.status);
        if (row.close_window_at >= 0) {  // ended by the close, not by the sequence's own end
            EXPECT_LT(pc().now(), platform::osc_from_seconds(row.close_window_at + 0.1));
            EXPECT_EQ(clock_taken, row.close_window_at > 10);
        }
        EXPECT_EQ(pc().dos().console(), row.console);
        EXPECT_EQ(pc().vga().mode_sets(), row.mode_sets);
        EXPECT_EQ(pc().vga().mode(), 0x03);
        EXPECT_EQ(pc().vector(8), &platform::bios_clock_handler);
        EXPECT_EQ(pc().vector(9), &platform::bios_keyboard_handler);
        EXPECT_EQ(pc().pit().period(), 65536u);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        EXPECT_TRUE(folder_state(dir()) == before);
    }
}

// A loader that ends the program with its file still open (the song loader when memory
// runs out) leaves nothing open: DOS closes a program's files at its end.
TEST_F(ExitPathTest, FilesLeftOpenAreClosedAtTheEnd) {
    write_file("A.DAT", {1, 2, 3});
    boot();
    const int status = run([] {
        dos_fopen("A.DAT", "rb");
        dos_open("A.DAT", DOS_O_RDONLY | DOS_O_BINARY);
        dos_exit(1);
        return 0;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

}  // namespace
