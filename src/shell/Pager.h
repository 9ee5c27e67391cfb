#pragma once
// The one way a section's pages turn, for the summary and the questions alike. Every
// page stops the pager and binds the controls it holds: Next and Previous by a click,
// by Left and Right (Arabic pages turn leftwards), and by a finger drawn across the
// page as an Arabic book turns (rightwards for the next page). A control is placed
// afresh whenever the pager enters its range, on whichever page that is, so each page
// binds what it holds; binding twice keeps one. The counter says where the pupil is.

#include <functional>
#include <string>
#include <string_view>

#include "shell/Section.h"

namespace shell {

inline constexpr std::string_view nextControl = "button_22";
inline constexpr std::string_view previousControl = "button_23";
// The pager's text block that shows the counter; the page action sets its text.
inline constexpr std::string_view counterName = "counter";

// `n` in Arabic-Indic digits.
std::string arabicIndic(int n);
// "صفحة ٣ من ١١": the word, the page and the count.
std::string counterText(std::string_view word, int page, int pages);

// The pages of `pager` (from its first page to the clip's last frame, as the
// definitions give it), their number, and the page's number of a frame.
int pageCount(const stage::Library& library, const PagerLayout& pager);

// Registers every page's action; `onPage` runs after it, for the section's own work.
// `pager` must outlive the library.
void registerPager(stage::Library& library, const PagerLayout& pager,
                   const std::function<void(stage::Clip&)>& onPage = nullptr);

}  // namespace shell
