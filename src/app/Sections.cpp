/*
 * A constant table describes the lesson's screens, and two functions give access to it: one passes
 * on the whole table, the other finds a single row by its name. Nothing changes the table after it
 * is built, so both see the same rows in the same order.
 */
#include "app/Sections.h"

#include <array>

#include "quiz/Behaviours.h"
#include "shell/Behaviours.h"
#include "summary/Behaviours.h"

namespace app {

namespace {

using shell::MenuItem;
using shell::PagerLayout;
using shell::Section;

// Designated initialisers must follow the order in which Section declares its fields. A field left
// out keeps Section's default, as `pager` does for "instructions". The 5 must grow with a new row,
// or the build fails.
const std::array<Section, 5> sections{{
    {.name = "home",
     .label = "rr",
     .resting = 1,
     .title = "Symbol4_9",
     .item = MenuItem{"Symbol11_19", "button_8"},
     .entered = shell::enterHome},
    {.name = "summary",
     .label = "rr1",
     .resting = 3,
     .title = "Symbol15_21",
     .item = MenuItem{"Symbol16_52", "button_9"},
     .forward = "button_1",
     .panel = "summary_15",
     .definitions = "summary.xml",
     .pager = PagerLayout{"summary", "Symbol1_16", 1, "صفحة"},
     .behaviours = summary::registerBehaviours},
    {.name = "questions",
     .label = "rr2",
     .resting = 5,
     .title = "Symbol2_54",
     .item = MenuItem{"Symbol35_57", "button_15"},
     .forward = "button_2",
     .panel = "question_22",
     .definitions = "quiz.xml",
     // Frame 1 leads in for one tick.
     .pager = PagerLayout{"quiz", "Question_23", 2, "السؤال"},
     .behaviours = quiz::registerBehaviours},
    {.name = "instructions",
     .label = "rr3",
     .resting = 7,
     .title = "Symbol33_56",
     .item = MenuItem{"Symbol39_63", "button_14"},
     .forward = "button_3",
     .panel = "help_55"},
    // Entered on frame 40, where the viewer is asked for; it rests one frame on.
    {.name = "textbook",
     .label = "rr4",
     .resting = 41,
     .title = "Symbol37_62",
     .forward = "button_4",
     .panel = "book_60",
     .entered = shell::enterTextbook},
}};

}  // namespace

shell::Sections lessonSections() { return sections; }

// Names match exactly, case included. The pointer leads into the static table, so the caller never
// frees it.
const shell::Section* sectionNamed(std::string_view name) {
    for (const Section& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace app
