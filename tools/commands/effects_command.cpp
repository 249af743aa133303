// veskakit effects: each screen transition in turn between two demo pictures, run on the
// emulated PC.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo/anim_media.h"
#include "display/effects.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "platform/pc.h"
#include "tools/commands/cli.h"
#include "tools/commands/commands.h"
#include "tools/commands/launch.h"
#include "tools/commands/program_session.h"

namespace tools {

namespace {

// Runs a fixed list of screen transitions on the emulated PC, switching between two demo pictures.
// register_effects builds the help text from kEffects. When the command runs, it takes the
// requested entries in table order, rejects unknown names, loads the pictures and passes
// effects_entry to run_program_entry. effects_entry sets up two 64000-byte off-screen buffers,
// where mcga1 holds what is on screen and mcga2 the next picture, and loads the palette into the
// DAC. Then, for each chosen effect, it fills mcga2, runs the transition and settles the buffers
// and the screen on the new picture.
struct Effect {
    const char* name;
    void (*run)();
};
const Effect kEffects[] = {
    {"Scale_Screen(0)", [] { Scale_Screen(0); }},   {"Scale_Screen(1)", [] { Scale_Screen(1); }},
    {"Line_Overlap", [] { Line_Overlap(); }},       {"Line_Overlap2", [] { Line_Overlap2(); }},
    {"Mozaik_Screen(0)", [] { Mozaik_Screen(0); }}, {"Mozaik_Screen(1)", [] { Mozaik_Screen(1); }},
    {"Scroll_Screen(0)", [] { Scroll_Screen(0); }}, {"Scroll_Screen(1)", [] { Scroll_Screen(1); }},
    {"Scroll_Screen(2)", [] { Scroll_Screen(2); }}, {"Wave", [] { Wave(); }},
};

// The command's options and the program's parameters.
struct EffectsArgs {
    // Names given with --only. When it is empty, every transition runs.
    std::vector<std::string> only;
    unsigned pause_s = 1;
    PresentationChoice shown;
    // The callback fills this in kEffects order, whatever order --only names them in, so a name
    // given twice still runs once.
    std::vector<const Effect*> chosen;
    demo::TransitionPictures pictures;
};

int effects_entry(const EffectsArgs& a) {
    init();
    // 64000 bytes is one 320 x 200 screen at one byte per pixel. If either allocation fails, the
    // program ends with status 1 before anything is drawn.
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1 || !mcga2) {
        dos_printf("Not enough memory\n");
        dos_exit(1);
    }
    Init_Screen_Effect();
    // Sets the DAC write index to entry 0. Each write to 0x3C9 then fills the next component, so
    // the palette's bytes go out in order.
    outportb(0x3C8, 0);
    for (uint8_t v : a.pictures.palette) outportb(0x3C9, v);

    const uint8_t* pictures[2] = {a.pictures.first.data(), a.pictures.second.data()};
    int shown = 0;
    std::memcpy(mcga1, pictures[shown], 64000);
    // 32000 words copy all 64000 bytes to the screen.
    movew(mcga1, mcga, 32000);
    sleep_s(a.pause_s);
    for (const Effect* e : a.chosen) {
        // shown goes 1, 0, 1, ..., so each transition goes to the picture that is not on screen:
        // the first shows pictures[1], the second pictures[0].
        shown ^= 1;
        std::memcpy(mcga2, pictures[shown], 64000);
        dos_printf("%s\n", e->name);
        e->run();
        sleep_s(a.pause_s);
        // Some transitions end short of the new picture (the mosaics, the wave, the
        // closing scale): settle on it before the next one.
        movew(mcga2, mcga1, 32000);
        // Copying mcga2 into mcga1 and then to the screen leaves mcga1 equal to the screen, as it
        // was before the first transition.
        movew(mcga1, mcga, 32000);
    }
    deinit();
    return 0;
}

}  // namespace

void register_effects(CLI::App& app, int& result) {
    auto args = std::make_shared<EffectsArgs>();
    auto* cmd = app.add_subcommand("effects", "Show each screen transition between two pictures");
    std::string names;
    // Builds "Scale_Screen(0), Scale_Screen(1), ..." for both the help text and the error message.
    for (const Effect& e : kEffects) names += std::string(names.empty() ? "" : ", ") + e.name;
    cmd->add_option("--only", args->only, "run only these transitions: " + names);
    cmd->add_option("--pause", args->pause_s, "seconds between transitions (virtual time)")
        ->check(CLI::Range(0, 60));
    add_presentation_options(*cmd, args->shown);
    cmd->footer("Example: veskakit effects --record effects.mkv");
    // names is captured by value because the local string ends when register_effects returns. The
    // shared pointer keeps the options alive for the callback.
    cmd->callback([&result, names, args] {
        EffectsArgs& a = *args;
        a.chosen.clear();
        for (const Effect& e : kEffects) {
            bool wanted = a.only.empty();
            // Matching is exact on the whole name: "Wave" matches, but "wave" or "Scale_Screen"
            // does not.
            for (const std::string& o : a.only) wanted |= o == e.name;
            if (wanted) a.chosen.push_back(&e);
        }
        // Names are checked after the choice is made. Any unknown one fails the whole command with
        // kExitUsage, and nothing runs.
        for (const std::string& o : a.only) {
            bool known = false;
            for (const Effect& e : kEffects) known |= o == e.name;
            if (!known) {
                report("--only: unknown transition \"" + o + "\" (known: " + names + ")");
                result = kExitUsage;
                return;
            }
        }
        // The pictures are loaded only after every name has passed.
        a.pictures = demo::transition_pictures();
        result = run_program_entry([args] { return effects_entry(*args); }, {}, &a.shown);
    });
}

}  // namespace tools
