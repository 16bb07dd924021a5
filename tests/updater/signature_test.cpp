// Signatures made by the minisign tool, verified by the updater.
#include "tray_base/updater/signature.hpp"

#include <gtest/gtest.h>

#include "support/updater_fixtures.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;

class SignatureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = new MinisignKey();
        other_key_ = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }

    fs::path release(const std::string& bytes) {
        const fs::path file = dir_.path() / "release.bin";
        write_file(file, bytes);
        return file;
    }

    static MinisignKey* key_;
    static MinisignKey* other_key_;
    TempDir dir_;
};
MinisignKey* SignatureTest::key_ = nullptr;
MinisignKey* SignatureTest::other_key_ = nullptr;

const std::string kRelease = std::string("\x7F"
                                         "ELF release bytes\n") +
                             std::string(100000, 'x');

TEST_F(SignatureTest, AcceptsBothSignatureKinds) {
    const auto file = release(kRelease);
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(file, legacy);
        auto parsed = parse_signature(*decode_base64(sig));
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->prehashed, !legacy);
        auto ok = verify_signature(kRelease, key_->pubkey_base64(), sig);
        EXPECT_TRUE(ok.ok()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
}

TEST_F(SignatureTest, RefusesWhatDoesNotMatch) {
    const auto file = release(kRelease);
    std::string tampered = kRelease;
    tampered[100] ^= 1;
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(file, legacy);
        EXPECT_EQ(verify_signature(tampered, key_->pubkey_base64(), sig).error(),
                  "The signature verification failed");
        EXPECT_EQ(verify_signature(kRelease + "x", key_->pubkey_base64(), sig).error(),
                  "The signature verification failed");
        EXPECT_EQ(verify_signature(kRelease, other_key_->pubkey_base64(), sig).error(),
                  "The signature was created with a different key than the one provided");
    }
}

TEST_F(SignatureTest, RefusesAnAlteredTrustedComment) {
    const auto file = release(kRelease);
    for (bool legacy : {false, true}) {
        key_->sign(file, legacy, "timestamp:1 file:release.bin version:1.5.0");
        std::string text = read_file(key_->signature_path(file));
        const auto at = text.find("version:1.5.0");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 13, "version:9.9.9");
        EXPECT_EQ(verify_signature(kRelease, key_->pubkey_base64(), base64(text)).error(),
                  "The signature verification failed");
    }
}

TEST_F(SignatureTest, ReportsMalformedKeysAndSignatures) {
    const auto file = release(kRelease);
    key_->sign(file);
    const std::string sig_text = read_file(key_->signature_path(file));
    const std::string key_text = *decode_base64(key_->pubkey_base64());
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    const auto sig_lines = lines_of(sig_text);
    const auto key_lines = lines_of(key_text);
    ASSERT_EQ(sig_lines.size(), 4u);
    ASSERT_EQ(key_lines.size(), 2u);
    auto with_algorithm = [](const std::string& b64_line, const char* algorithm) {
        std::string raw = *decode_base64(b64_line);
        raw.replace(0, 2, algorithm);
        return base64(raw);
    };
    auto sig_with = [&](std::size_t line, const std::string& value) {
        auto l = sig_lines;
        l[line] = value;
        return base64(l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\n");
    };
    const std::string good_key = key_->pubkey_base64();
    const std::string good_sig = base64(sig_text);

    struct Case {
        std::string key, sig, error;
    };
    const Case cases[] = {
        {good_key, sig_with(1, with_algorithm(sig_lines[1], "EX")),
         "This signature algorithm is not supported by this implementation"},
        {base64(key_lines[0] + "\n" + with_algorithm(key_lines[1], "ED") + "\n"), good_sig,
         "Unexpected signature algorithm"},
        {good_key, sig_with(1, sig_lines[1].substr(0, 40)), "Invalid encoding in minisign data"},
        {good_key, sig_with(3, "AAAA"), "Invalid encoding in minisign data"},
        {good_key, sig_with(2, "not a trusted comment"), "Invalid encoding in minisign data"},
        {good_key, base64("untrusted comment: only\n"), "Invalid encoding in minisign data"},
        {base64("untrusted comment: x\n"), good_sig, "Invalid encoding in minisign data"},
        {good_key, "not*base64", "Invalid byte 42, offset 3."},
        {good_key, "QUJD=", "Invalid input length."},
        {good_key, base64(std::string("\xFF\xFE signature", 12)),
         "The signature " + base64(std::string("\xFF\xFE signature", 12)) +
             " could not be decoded, please check if it is a valid base64 string. The signature must be the "
             "contents of the `.sig` file generated at bundling time, as a string."},
    };
    for (const auto& c : cases) {
        auto result = verify_signature(kRelease, c.key, c.sig);
        ASSERT_FALSE(result.ok()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // Windows line endings are read like Unix ones.
    std::string crlf;
    for (auto& l : sig_lines) crlf += l + "\r\n";
    EXPECT_TRUE(verify_signature(kRelease, good_key, base64(crlf)).ok());
}

TEST(Base64, DecodesStandardPaddedText) {
    EXPECT_EQ(*decode_base64(""), "");
    EXPECT_EQ(*decode_base64("Zg=="), "f");
    EXPECT_EQ(*decode_base64("Zm8="), "fo");
    EXPECT_EQ(*decode_base64("Zm9v"), "foo");
    EXPECT_FALSE(decode_base64("Zg").ok());    // padding missing
    EXPECT_FALSE(decode_base64("Zh==").ok());  // stray bits in the last symbol
    EXPECT_FALSE(decode_base64("Z===").ok());
    EXPECT_FALSE(decode_base64("Zg==Zg==").ok());
    EXPECT_FALSE(decode_base64("Zm9v\n").ok());
}

}  // namespace
}  // namespace tray_base::updater
