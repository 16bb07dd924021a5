/*
 * Turns the locale names of the user's environment into a list of plain language codes, in the
 * user's order, and gives it to WebKit's spell checker.
 */
#include "gtk.spelling.hpp"

#include <algorithm>

namespace shell::gtk {

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> out;
    for (const std::string& name : locale_names) {
        if (name.empty() || name == "C" || name == "POSIX") continue;
        // Dropped, not trimmed: GLib lists "de_DE" as well as "de_DE.UTF-8", so the language is
        // still found.
        if (name.find_first_of(".@") != std::string::npos) continue;
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

// WebKit leaves out the languages that have no dictionary.
void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
    const std::vector<std::string> languages = spelling_languages(names);
    // Borrows the strings of `languages`, which has to outlive the call below; the list ends with
    // a null.
    std::vector<const gchar*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace shell::gtk
