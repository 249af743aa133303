/*
 * Tests the keyboard interrupt handler on a simulated PC by feeding scancode bytes through the
 * keyboard controller and reading the handler's arrays: _KS for keys held now, _KE for keys
 * latched until cleared, and _KBHIT for the last key pressed. A test installs the handler with
 * setNewKBDInt, calls send, then checks the arrays. The last test scripts timed keys into the
 * machine config before boot, runs the Example loop and judges it by the console lines it prints.
 */
#include "input/mult_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "tests/support/pc_fixture.h"

namespace {

class MultKeyTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // The keyboard controller sends the bytes one interrupt each; a millisecond is
    // plenty for all of them.
    void send(const std::vector<uint8_t>& bytes) {
        pc().keyboard().queue(pc().now(), bytes);
        // Without advancing the clock the queued bytes would still be pending when the test reads
        // the arrays.
        pc().advance(platform::osc_from_ms(1));
    }
};

TEST_F(MultKeyTest, StateAfterByteSequences) {
    struct Expect {
        uint8_t code, down, latched;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t kbhit;
        std::vector<Expect> keys;
    };
    // After E0 48 only 0x48 is set and 0x60 (0xE0 without its release bit) stays clear, yet a lone
    // 0xE0 after 0x60 clears 0x60 as a release would. A release with no press sets no latch and
    // leaves _KBHIT at 0.
    const Row rows[] = {
        {"press", {0x1E}, 0x1E, {{0x1E, 1, 1}}},
        {"press, release", {0x1E, 0x9E}, 0x1E, {{0x1E, 0, 1}}},
        {"two keys", {0x1E, 0x1F}, 0x1F, {{0x1E, 1, 1}, {0x1F, 1, 1}}},
        {"two keys, first released", {0x1E, 0x1F, 0x9E}, 0x1F, {{0x1E, 0, 1}, {0x1F, 1, 1}}},
        {"grey up arrow", {0xE0, 0x48}, 0x48, {{0x48, 1, 1}, {0x60, 0, 0}}},
        {"grey up arrow, released", {0xE0, 0x48, 0xE0, 0xC8}, 0x48, {{0x48, 0, 1}}},
        {"keypad up arrow", {0x48}, 0x48, {{0x48, 1, 1}}},
        {"prefix releases 0x60", {0x60, 0xE0}, 0x60, {{0x60, 0, 1}}},
        {"release only", {0x9E}, 0, {{0x1E, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row boots again so keys, _KBHIT and the vector table start fresh; the release-only
        // row needs this to see _KBHIT at 0.
        boot();
        setNewKBDInt();
        send(row.bytes);
        EXPECT_EQ(_KBHIT, row.kbhit);
        for (const Expect& e : row.keys) {
            EXPECT_EQ(_KS[e.code], e.down) << "key " << int(e.code);
            EXPECT_EQ(_KE[e.code], e.latched) << "key " << int(e.code);
        }
        EXPECT_TRUE(interrupts_enabled());
        // With IRQ 1 still in service the interrupt controller would hold back further keyboard
        // interrupts.
        EXPECT_FALSE(pc().pic().in_service(1)) << "the handler sends the end of interrupt";
    }
}

TEST_F(MultKeyTest, RepeatedPressesOfAHeldKeyChangeNothingUntilItIsReleased) {
    setNewKBDInt();
    send({0x39});
    // Clear the latch and last key by hand so the following repeated make codes show whether they
    // set them again.
    _KE[0x39] = 0;
    _KBHIT = 0;
    send({0x39, 0x39, 0x39});
    EXPECT_EQ(_KS[0x39], 1);
    EXPECT_EQ(_KE[0x39], 0);
    EXPECT_EQ(_KBHIT, 0);
    // Only after the release 0xB9 does the next 0x39 latch and set _KBHIT again.
    send({0xB9, 0x39});
    EXPECT_EQ(_KE[0x39], 1);
    EXPECT_EQ(_KBHIT, 0x39);
}

TEST_F(MultKeyTest, InstallAndRemoveTheHandler) {
    const InterruptHandler bios = getvect(9);
    send({0x1E});
    EXPECT_EQ(_KS[0x1E], 0) << "not installed";
    EXPECT_EQ(_KBHIT, 0);

    EXPECT_EQ(setNewKBDInt(), 0);
    EXPECT_EQ(oldKBD, bios);
    EXPECT_EQ(getvect(9), &keyStatusCheck);
    send({0x1F});
    // Removal puts the saved vector back, so 0x20 sent afterwards no longer reaches the arrays.
    EXPECT_EQ(setOldKBDInt(), 0);
    EXPECT_EQ(getvect(9), bios);
    send({0x20});
    EXPECT_EQ(_KS[0x1F], 1) << "the state stays after removal";
    EXPECT_EQ(_KS[0x20], 0);
    EXPECT_EQ(_KBHIT, 0x1F);
}

// The test loop with scripted keys: any key starts it, the right arrow held moves x, the
// space bar counts one shot, Esc ends it.
TEST_F(MultKeyTest, ExampleLoop) {
    platform::MachineConfig cfg = default_config();
    // Each call appends a key's make or break bytes at a time in seconds to cfg.keys, so every key
    // must be added before boot(cfg); ASSERT_TRUE inside the lambda returns only from the lambda.
    auto key = [&](double t_s, const char* name, bool down) {
        platform::KeyCode k;
        ASSERT_TRUE(platform::key_by_name(name, k)) << name;
        cfg.keys.push_back({platform::osc_from_seconds(t_s), platform::key_bytes(k, down)});
    };
    key(0.10, "A", true);
    key(0.12, "A", false);
    key(0.20, "Right", true);
    key(0.25, "Right", false);
    key(0.30, "Space", true);
    key(0.31, "Space", false);
    key(0.40, "Esc", true);
    boot(cfg);
    const InterruptHandler bios = getvect(9);
    EXPECT_EQ(run([] {
                  Example();
                  return 0;
              }),
              0);

    std::istringstream lines(pc().dos().console());
    std::string line, first, last;
    // The first console line is the prompt; every later line is one turn's status and must parse
    // as three numbers.
    std::getline(lines, first);
    int n = 0, x_before = 0;
    bool x_steps_by_one = true;
    while (std::getline(lines, line)) {
        int x = 0, y = 0, shoot = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "x=%d y=%d  shoot=%d", &x, &y, &shoot), 3) << line;
        // While Right is held, x may grow by at most one per printed line.
        if (x != x_before && x != x_before + 1) x_steps_by_one = false;
        x_before = x;
        last = line, n++;
    }
    EXPECT_EQ(first, " Hit Any Key to Test Start !!");
    EXPECT_GT(n, 1000) << "the loop prints on every turn";
    EXPECT_TRUE(x_steps_by_one);
    int x = 0, y = 0, shoot = 0;
    std::sscanf(last.c_str(), "x=%d y=%d  shoot=%d", &x, &y, &shoot);
    EXPECT_GT(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(shoot, 1);
    EXPECT_EQ(_KE[0x01], 1) << "Esc's latch stays set";
    // Example puts the keyboard vector back before returning.
    EXPECT_EQ(getvect(9), bios);
    EXPECT_GE(pc().now(), platform::osc_from_seconds(0.40));
}

}  // namespace
