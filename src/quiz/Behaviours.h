#pragma once
// The quiz pager, the true/false widget and the gap-fill item.

#include <array>

#include "shell/Section.h"
#include "stage/Library.h"

namespace quiz {

inline constexpr const char* trueWidgetClass = "wrr_31";   // beside a true statement
inline constexpr const char* falseWidgetClass = "wrr_25";  // beside a false one
inline constexpr std::array<const char*, 10> gapFillClasses = {
    "qc1_39", "qc2_43", "qc3_44", "qc4_45", "qc6_46", "qc5_47", "qc7_48", "qc5_49", "qc5_50", "qc5_51"};

inline constexpr const char* solvedMessage = "أحسنت";
inline constexpr const char* tryAgainMessage = "حاول مرة اخرى";
// After two wrong tries, when the item has written the answer in for the pupil.
inline constexpr const char* revealedMessage = "هذه هي الإجابة الصحيحة";

void registerBehaviours(stage::Library& library, const shell::Section& section);
void registerPager(stage::Library& library, const shell::PagerLayout& pager);
void registerWidget(stage::Library& library);
void registerGapFill(stage::Library& library);

}  // namespace quiz
