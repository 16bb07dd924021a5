/*
 * Builds the HTML page shown in place of one that failed, and the sentences for it. A caller picks
 * the sentence with offline_line or crash_loop_line and hands it to offline_page, which escapes
 * product, sentence and address before joining them into the markup. The functions keep no state
 * between calls.
 */
#include "offline_page.hpp"

namespace shell {

namespace {

std::string escape_html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the & of an added entity is not escaped again. Quotes are
    // covered because the result also goes into an href attribute.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Only an address of the web may be followed from the page.
bool web_address(const std::string& address) {
    return address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
}

constexpr const char* style =
    "html{height:100%}"
    "body{margin:0;min-height:100%;display:flex;align-items:center;justify-content:center;"
    "font-family:system-ui,sans-serif;background:#f4f4f2;color:#222}"
    "main{max-width:40em;padding:2em;text-align:center}"
    "h1{font-size:1.6em;font-weight:600;margin:0 0 .6em}"
    "p{font-size:1.05em;line-height:1.5;margin:0 0 1.6em}"
    "a{display:inline-block;padding:.6em 1.6em;border-radius:6px;background:#2d5fa8;color:#fff;"
    "text-decoration:none;font-weight:600}"
    "a:focus,a:hover{background:#234b86}";

}  // namespace

std::string offline_line(const std::string& product, LoadFailure::Reason reason) {
    using R = LoadFailure::Reason;
    switch (reason) {
        case R::no_network:
            return product + " cannot be reached: this computer is not connected to a network.";
        case R::name_not_resolved:
            return product + " cannot be reached: its address could not be found.";
        case R::refused:
            return product + " cannot be reached: it did not accept the connection.";
        case R::connection_lost:
            return product + " cannot be reached: the connection to it was cut off.";
        case R::insecure:
            return product + " cannot be reached safely: its secure connection could not be verified.";
        case R::timed_out:
            return product + " cannot be reached: it did not answer in time.";
        case R::other:
            // Leaves the switch for the general sentence, as does a value not listed above.
            break;
    }
    return product + " cannot be reached right now.";
}

std::string crash_loop_line(const std::string& product) {
    return product + " stopped working several times in a row.";
}

std::string shown_address(const std::string& address) {
    // With neither mark, find_first_of gives npos and the whole address is kept; /reset?id=7
    // becomes /reset.
    return address.substr(0, address.find_first_of("?#"));
}

std::string offline_page(const std::string& product, const std::string& line, const std::string& address) {
    const std::string name = escape_html(product);
    // Shortened first, then escaped: the entity for an apostrophe contains a #, at which
    // shown_address would cut.
    const std::string target = web_address(address) ? escape_html(shown_address(address)) : "";
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'\">"
        "<meta name=\"viewport\" content=\"width=device-width\">"
        "<title>" +
        name + "</title><style>" + style + "</style></head><body><main><h1>" + name + "</h1><p>" +
        escape_html(line) + "</p>";
    // An empty target means the address was not http or https, and the page then has no link.
    if (!target.empty()) page += "<a href=\"" + target + "\">Try again</a>";
    page += "</main></body></html>";
    return page;
}

}  // namespace shell
