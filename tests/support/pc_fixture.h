// A fixture that boots a fresh emulated PC in virtual time for each test, with a
// temporary folder as drive C:, a fixed start time and the program's state reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace testsupport {

class PcTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The configuration boot() uses unless given another: drive C: = dir(), start
    // 1996-06-01 12:00:00, no console echo, a 600 s watchdog.
    platform::MachineConfig default_config() const;
    // Boots a fresh machine (replacing any earlier one), makes it current and resets
    // the program's module state.
    platform::Machine& boot();
    platform::Machine& boot(platform::MachineConfig config);
    platform::Machine& pc() { return *machine_; }

    const std::string& dir() const { return dir_; }
    void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> read_file(const std::string& name) const;

    // Runs a program entry through the platform's harness; returns the exit status.
    int run(int (*entry)());

  private:
    std::string dir_;
    std::unique_ptr<platform::Machine> machine_;
    std::unique_ptr<platform::MachineScope> scope_;
};

}  // namespace testsupport
