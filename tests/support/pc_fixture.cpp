/*
 * Implements PcTest: SetUp makes the temporary folder that default_config maps to drive C:, boot
 * replaces the machine and its scope, and TearDown drops both before deleting the folder. run and
 * pc() need an earlier boot.
 */
#include "tests/support/pc_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/temp_folder.h"
#include "run/boot.h"

namespace testsupport {

void PcTest::SetUp() {
    dir_ = formats::make_temp_folder("veska-test");
    ASSERT_FALSE(dir_.empty());
}

void PcTest::TearDown() {
    // The scope goes before the machine it was made from; boot keeps the same order.
    scope_.reset();
    machine_.reset();
    std::error_code ec;
    // The error_code overload reports a failure here instead of throwing during teardown.
    std::filesystem::remove_all(dir_, ec);
}

platform::MachineConfig PcTest::default_config() const {
    platform::MachineConfig c;
    c.drives['C'] = dir_;
    c.current_drive = 'C';
    c.start = {1996, 6, 1, 12, 0, 0, 0};
    c.echo_console = false;
    c.watchdog = platform::osc_from_seconds(600);
    return c;
}

platform::Machine& PcTest::boot() {
    return boot(default_config());
}

platform::Machine& PcTest::boot(platform::MachineConfig config) {
    scope_.reset();
    machine_ = run::boot(std::move(config));
    scope_ = std::make_unique<platform::MachineScope>(*machine_);
    return *machine_;
}

void PcTest::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> PcTest::read_file(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    // A missing file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

int PcTest::run(int (*entry)()) {
    return platform::run_program(*machine_, entry);
}

}  // namespace testsupport
