#pragma once
// Spell checking in the pages' text fields, in the user's languages, as
// the web view on Windows does it.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace shell::gtk {

// The spelling languages ("en_US", "de") among the locale names the system
// gives in the user's order (g_get_language_names: "en_US.UTF-8", "en_US",
// "en", "C"): no codeset or modifier, no "C" or "POSIX", each once.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

// Turns spell checking on for the views of `context`, in the languages of
// the user's locale that have a dictionary.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace shell::gtk
