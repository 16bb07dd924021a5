// Reading the Windows proxy settings' lists: which proxy serves an address,
// and which addresses bypass it.
#include "windows.winhttp_proxy_rules.hpp"

#include <gtest/gtest.h>

namespace shell::win {
namespace {

using Proxies = std::vector<std::string>;

TEST(WinHttpProxyRules, TheProxyForAScheme) {
    // A row is the list, the scheme and the expected proxies in order. Entries are split at
    // semicolons or blanks, and scheme keys match in any case. With "http=a:1;https=b:2" the https
    // lookup gives only b:2, while entries without a key serve https as they stand. A missing port
    // becomes 80, or 1080 for socks, which steps in when no entry names the scheme.
    const std::tuple<const char*, const char*, Proxies> cases[] = {
        {"proxy.corp:8080", "https", {"http://proxy.corp:8080"}},
        {"proxy.corp", "https", {"http://proxy.corp:80"}},
        {"a:1; b:2", "https", {"http://a:1", "http://b:2"}},
        {"http=a:1;https=b:2", "https", {"http://b:2"}},
        {"HTTPS=b:2 http=a:1", "https", {"http://b:2"}},
        {"http=a:1;https=b:2", "http", {"http://a:1"}},
        // An entry for another scheme only serves that one.
        {"http=a:1", "https", {}},
        {"http=a:1;socks=s:9", "https", {"socks4://s:9"}},
        {"socks=s", "https", {"socks4://s:1080"}},
        {"https=https://b:443", "https", {"https://b:443"}},
        {"[::1]:3128", "https", {"http://[::1]:3128"}},
        {"[fe80::1]", "https", {"http://[fe80::1]:80"}},
        {"", "https", {}},
    };
    for (const auto& [list, scheme, expected] : cases) {
        EXPECT_EQ(proxies_for(list, scheme), expected) << list << " for " << scheme;
    }
}

TEST(WinHttpProxyRules, BypassList) {
    // The pattern "*.example.com" needs the dot, so the bare domain does not match. <local> takes
    // a name without dots, such as "intranet". <-loopback> only withdraws the built-in loopback
    // exception: adding "127.*" brings the bypass back for 127.0.0.1.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "updates.example.com", false},
        {"*.example.com", "updates.example.com", true},
        {"*.EXAMPLE.com", "updates.example.com", true},
        {"*.example.com", "example.com", false},
        {"10.*;192.168.*", "10.1.2.3", true},
        {"10.* 192.168.*", "192.168.0.1", true},
        {"https://updates.example.com", "updates.example.com", true},
        {"<local>", "intranet", true},
        {"<local>", "updates.example.com", false},
        // Loopback goes without the proxy unless the list keeps it.
        {"", "localhost", true},
        {"", "127.0.0.1", true},
        {"", "[::1]", true},
        {"<-loopback>", "127.0.0.1", false},
        {"<-loopback>;127.*", "127.0.0.1", true},
    };
    for (const auto& [bypass, host, expected] : cases) {
        EXPECT_EQ(bypasses(bypass, host), expected) << bypass << " for " << host;
    }
}

TEST(WinHttpProxyRules, AddressOfAUrl) {
    // The scheme comes back in lower case while the host keeps its case and its brackets; user
    // info, port, path and query are left out.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://Updates.Example.com:8443/latest.json?x=1", "https", "Updates.Example.com"},
        {"HTTPS://user:pw@host/path", "https", "host"},
        {"https://[::1]:8443/", "https", "[::1]"},
        {"http://host", "http", "host"},
    };
    for (const auto& [url, scheme, host] : cases) {
        auto a = address_of(url);
        // a is dereferenced below, so a failed parse has to end the test here.
        ASSERT_TRUE(a) << url;
        EXPECT_EQ(a->scheme, scheme);
        EXPECT_EQ(a->host, host);
    }
    // In turn: no separator, no host, no scheme, an unclosed bracket.
    for (const char* bad : {"no scheme", "https://", "://host", "https://[::1/"})
        EXPECT_FALSE(address_of(bad)) << bad;
}

}  // namespace
}  // namespace shell::win
