// The demo game on a temporary drive with a launch record that makes the ending due,
// and the machine configuration that runs it as the game launches it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/veskaend.h"
#include "demo/demo_game.h"
#include "formats/temp_folder.h"
#include "platform/machine.h"
#include "tools/commands/launch.h"

namespace benchsupport {

struct DemoDrive {
    std::filesystem::path dir;
    DemoDrive() {
        dir = formats::make_temp_folder("veska-bench");
        demo::write_demo_game(dir.string());
        const auto record = tools::launch_record(4, tools::kTitleSegment, tools::kTitleOffset, 2);
        std::ofstream(dir / "MURDOL.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    }
    ~DemoDrive() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    DemoDrive(const DemoDrive&) = delete;
    DemoDrive& operator=(const DemoDrive&) = delete;

    platform::MachineConfig config() const {
        platform::MachineConfig c;
        c.drives['C'] = dir.string();
        c.start = {1996, 6, 1, 21, 30, 0, 0};
        c.echo_console = false;
        c.game_memory =
            tools::game_memory_image(kGameTitle, tools::kTitleSegment, tools::kTitleOffset);
        return c;
    }
};

}  // namespace benchsupport
