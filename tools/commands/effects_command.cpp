// veskakit effects: each screen transition in turn between two demo pictures, run on the
// emulated PC.
#include <cstdio>
#include <cstring>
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

// The program's parameters (an entry takes none).
std::vector<const Effect*> g_chosen;
unsigned g_pause_s = 1;
demo::TransitionPictures g_pictures;

int effects_entry() {
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1 || !mcga2) {
        dos_printf("Not enough memory\n");
        dos_exit(1);
    }
    Init_Screen_Effect();
    outportb(0x3C8, 0);
    for (uint8_t v : g_pictures.palette) outportb(0x3C9, v);

    const uint8_t* pictures[2] = {g_pictures.first.data(), g_pictures.second.data()};
    int shown = 0;
    std::memcpy(mcga1, pictures[shown], 64000);
    movew(mcga1, mcga, 32000);
    sleep_s(g_pause_s);
    for (const Effect* e : g_chosen) {
        shown ^= 1;
        std::memcpy(mcga2, pictures[shown], 64000);
        dos_printf("%s\n", e->name);
        e->run();
        sleep_s(g_pause_s);
        // Some transitions end short of the new picture (the mosaics, the wave, the
        // closing scale): settle on it before the next one.
        movew(mcga2, mcga1, 32000);
        movew(mcga1, mcga, 32000);
    }
    deinit();
    return 0;
}

}  // namespace

void register_effects(CLI::App& app, int& result) {
    static std::vector<std::string> only;
    only.clear();
    g_pause_s = 1;
    auto* cmd = app.add_subcommand("effects", "Show each screen transition between two pictures");
    std::string names;
    for (const Effect& e : kEffects) names += std::string(names.empty() ? "" : ", ") + e.name;
    cmd->add_option("--only", only, "run only these transitions: " + names);
    cmd->add_option("--pause", g_pause_s, "seconds between transitions (virtual time)")
        ->check(CLI::Range(0, 60));
    static PresentationChoice shown;
    shown = {};
    add_presentation_options(*cmd, shown);
    cmd->footer("Example: veskakit effects --record effects.mkv");
    cmd->callback([&result, names] {
        g_chosen.clear();
        for (const Effect& e : kEffects) {
            bool wanted = only.empty();
            for (const std::string& o : only) wanted |= o == e.name;
            if (wanted) g_chosen.push_back(&e);
        }
        for (const std::string& o : only) {
            bool known = false;
            for (const Effect& e : kEffects) known |= o == e.name;
            if (!known) {
                report("--only: unknown transition \"" + o + "\" (known: " + names + ")");
                result = kExitUsage;
                return;
            }
        }
        g_pictures = demo::transition_pictures();
        result = run_program_entry(&effects_entry, {}, &shown);
    });
}

}  // namespace tools
