// Signatures made by the minisign tool, verified by the updater.
#include "tray_base/updater/signature.hpp"

#include <gtest/gtest.h>

#include "support/keyed_suite.hpp"
#include "support/updater_fixtures.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;

// Gives each test a folder of its own and works with the suite's two key pairs, key_ and
// other_key_. A test writes a release there, has it signed, and passes the bytes, public key and
// signature to verify_signature.
class SignatureTest : public KeyedSuite {
protected:
    // Writes the bytes to a real file, because signing works on a path. The name is always the
    // same, so a second call within one test would overwrite the first release.
    fs::path release(const std::string& bytes) {
        const fs::path file = dir_.path() / "release.bin";
        write_file(file, bytes);
        return file;
    }

    TempDir dir_;
};

// The literal is split after \x7F because the E of "ELF" is a hex digit and would otherwise be
// read as part of the escape. The long tail makes the release larger than a few small blocks.
const std::string kRelease = std::string(
                                 "\x7F"
                                 "ELF release bytes\n") +
                             std::string(100000, 'x');

TEST_F(SignatureTest, AcceptsBothSignatureKinds) {
    const auto file = release(kRelease);
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(file, legacy);
        // The signature is a whole minisign file wrapped in base64, so that layer is removed
        // before the file is parsed.
        auto parsed = parse_signature(*decode_base64(sig));
        ASSERT_TRUE(parsed.ok());
        // minisign's legacy signatures cover the data itself, the others a hash of it; the parser
        // has to tell them apart for the check to use the right input.
        EXPECT_EQ(parsed->prehashed, !legacy);
        auto ok = verify_signature(kRelease, key_->pubkey_base64(), sig);
        EXPECT_TRUE(ok.ok()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
}

TEST_F(SignatureTest, RefusesWhatDoesNotMatch) {
    const auto file = release(kRelease);
    std::string tampered = kRelease;
    // Flips the lowest bit of one byte, turning an "x" in the tail into a "y"; the length stays
    // the same.
    tampered[100] ^= 1;
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(file, legacy);
        EXPECT_EQ(verify_signature(tampered, key_->pubkey_base64(), sig).error(),
                  "The signature verification failed");
        EXPECT_EQ(verify_signature(kRelease + "x", key_->pubkey_base64(), sig).error(),
                  "The signature verification failed");
        // A minisign signature names its key by an identifier, so a wrong key gets an error of its
        // own instead of a plain failed verification.
        EXPECT_EQ(verify_signature(kRelease, other_key_->pubkey_base64(), sig).error(),
                  "The signature was created with a different key than the one provided");
    }
}

TEST_F(SignatureTest, RefusesAnAlteredTrustedComment) {
    const auto file = release(kRelease);
    for (bool legacy : {false, true}) {
        // The returned signature is not needed here; the text is read back from the file that
        // signing left behind, to be edited.
        key_->sign(file, legacy, "timestamp:1 file:release.bin version:1.5.0");
        std::string text = read_file(key_->signature_path(file));
        const auto at = text.find("version:1.5.0");
        ASSERT_NE(at, std::string::npos);
        // Both texts are 13 characters long, so only the version digits change. The release and
        // its own signature still match, and the refusal must come from the second signature,
        // which covers the trusted comment.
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
    // Cuts at each line feed and leaves out whatever follows the last one, so a file that ends in
    // a line feed gives no empty extra line.
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    const auto sig_lines = lines_of(sig_text);
    const auto key_lines = lines_of(key_text);
    // The cases below address lines by number: 0 is the untrusted comment, 1 the signature, 2 the
    // trusted comment and 3 the signature over it. A key file has only a comment and the key.
    ASSERT_EQ(sig_lines.size(), 4u);
    ASSERT_EQ(key_lines.size(), 2u);
    // The first two decoded bytes name the algorithm. Replacing just these and encoding again
    // leaves a well-formed line of the same length, so the algorithm is the only thing left to
    // refuse.
    auto with_algorithm = [](const std::string& b64_line, const char* algorithm) {
        std::string raw = *decode_base64(b64_line);
        raw.replace(0, 2, algorithm);
        return base64(raw);
    };
    // Changes one line in a copy of the good signature and wraps the file in base64 again, so that
    // each case has a single defect.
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
    // Offsets count from 0 in the text as given, including line feeds that decoding skips: after 8
    // characters, a line feed and 8 more, the space is at 17. "not*base64" fails at its "*", byte
    // 42 at offset 3. "QUJD=" has a full group of four followed by a lone "=", so its length is
    // wrong.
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
        // Not a signature file at all: the text is not blamed on the base64.
        {good_key, base64(std::string("\xFF\xFE signature", 12)), "Invalid encoding in minisign data"},
        {base64(std::string("\xFF\xFE key", 6)), good_sig, "Invalid encoding in minisign data"},
        // The real cause of bad base64, at its offset in the text as given.
        {good_key, " " + good_sig, "Invalid byte 32, offset 0."},
        {good_key, good_sig.substr(0, 8) + "\n" + good_sig.substr(8, 8) + " " + good_sig.substr(16),
         "Invalid byte 32, offset 17."},
        {good_key, good_sig + "\t", "Invalid byte 9, offset " + std::to_string(good_sig.size()) + "."},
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

// Each variant of a signature or key file is checked against `minisign -V`
// itself, so that the table shows what both accept and what both refuse.
TEST_F(SignatureTest, ReadsSignaturesAndKeysAsMinisignDoes) {
    const auto file = release(kRelease);
    // The name holds a byte that is not valid UTF-8 on its own; such names are legal on Linux and
    // end up in the signature's comment.
    const fs::path latin1 = dir_.path() / "caf\xE9.bin";  // a Latin-1 file name
    write_file(latin1, kRelease);
    // Without a comment of ours, minisign writes its own, which names the file. The check after it
    // makes sure the Latin-1 byte really got there, as the case would otherwise prove nothing.
    const std::string latin1_sig = *decode_base64(key_->sign(latin1, false, std::nullopt));
    ASSERT_NE(latin1_sig.find("file:caf\xE9.bin"), std::string::npos);
    const std::string sig = *decode_base64(key_->sign(file, false, "timestamp:1 caf\xE9 cr\xE8me"));
    const std::string key = key_->pubkey_text();
    // Returns line n, counted from 0, without its line feed. The line has to exist.
    auto line = [](const std::string& text, int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    // Each replacement puts two characters where one was, so the search goes on two further; one
    // step less would find the same line feed again and never end.
    auto crlf = [](std::string text) {
        for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
            text.replace(at, 1, "\r\n");
        return text;
    };
    // The signature file without its last line feed, so that cases can put their own ending right
    // after the last line.
    const std::string body = line(sig, 0) + "\n" + line(sig, 1) + "\n" + line(sig, 2) + "\n" + line(sig, 3);

    struct Case {
        const char* what;
        fs::path file;
        std::string sig;
        std::string key;
        bool accepted;
    };
    // Spaces on a line of their own after the signature are accepted, but the same spaces at the
    // end of the last line are refused. Blank lines are likewise accepted only at the end, not
    // before or between the four lines.
    const Case cases[] = {
        {"as written", file, sig, key, true},
        {"without the last line feed", file, body, key, true},
        {"with a trailing blank line", file, sig + "\n", key, true},
        {"with trailing blank lines", file, sig + "\n\n\n", key, true},
        {"with a trailing line of spaces", file, sig + "  \n", key, true},
        {"with Windows line ends and a blank line", file, crlf(sig + "\n"), key, true},
        {"with a Latin-1 trusted comment", file, sig, key, true},
        {"with minisign's own comment naming a Latin-1 file", latin1, latin1_sig, key, true},
        {"with a Latin-1 untrusted comment", file,
         "untrusted comment: caf\xE9\n" + sig.substr(sig.find('\n') + 1), key, true},
        {"with a key file ending in a blank line", file, sig, key + "\n", true},
        {"with a key file without its last line feed", file, sig, key.substr(0, key.size() - 1), true},
        {"with a Latin-1 key comment", file, sig, "untrusted comment: caf\xE9\n" + line(key, 1) + "\n", true},
        {"with a blank line first", file, "\n" + sig, key, false},
        {"with a blank line inside", file, line(sig, 0) + "\n\n" + sig.substr(sig.find('\n') + 1), key,
         false},
        {"with a space after the last line", file, body + " \n", key, false},
        {"with a tab after the last line", file, body + "\t", key, false},
        {"with the Latin-1 trusted comment altered", file,
         sig.substr(0, sig.find("cr\xE8me")) + "cr\xE9me" + sig.substr(sig.find("cr\xE8me") + 6), key, false},
        {"with a key file without its comment", file, sig, line(key, 1) + "\n", false},
    };
    for (const auto& c : cases) {
        const std::string data = read_file(c.file);
        // The tool and our code are held to the same expected result, so a difference between them
        // fails the test whichever of the two is off. minisign gets the plain texts, ours gets
        // them wrapped in base64.
        EXPECT_EQ(key_->minisign_verifies(c.file, c.sig, c.key), c.accepted) << "minisign -V, " << c.what;
        auto ours = verify_signature(data, base64(c.key), base64(c.sig));
        EXPECT_EQ(ours.ok(), c.accepted) << c.what << (ours.ok() ? "" : ": " + ours.error());
    }
}

TEST_F(SignatureTest, ReadsBase64AsTheBase64ToolWritesIt) {
    const auto file = release(kRelease);
    key_->sign(file);
    const fs::path sig = key_->signature_path(file);
    const fs::path pub = dir_.path() / "key.pub";
    write_file(pub, key_->pubkey_text());
    // Wrapped at 76 columns, with a line feed after the last line.
    auto tool = [&](const fs::path& path) {
        // Both calls write to this one file, which works because the content is read and returned
        // before the next call.
        const fs::path out = dir_.path() / "base64.txt";
        EXPECT_EQ(run("base64 " + sh(path) + " > " + sh(out)), 0);
        return read_file(out);
    };
    const std::string wrapped_sig = tool(sig), wrapped_key = tool(pub);
    // A line feed at index 76 proves that the text really was wrapped after 76 characters; shorter
    // text would leave the line breaks untested.
    ASSERT_EQ(wrapped_sig[76], '\n');
    ASSERT_EQ(wrapped_key[76], '\n');
    ASSERT_EQ(wrapped_sig.back(), '\n');
    auto ok = verify_signature(kRelease, wrapped_key, wrapped_sig);
    EXPECT_TRUE(ok.ok()) << ok.error();
    // The same with Windows line ends, and one line with a final line feed.
    std::string crlf = wrapped_sig;
    for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.replace(at, 1, "\r\n");
    ok = verify_signature(kRelease, key_->pubkey_base64() + "\n", crlf);
    EXPECT_TRUE(ok.ok()) << ok.error();
    // The wrapped texts must still lead to a real check: one added byte fails verification and not
    // decoding.
    ok = verify_signature(kRelease + "x", wrapped_key, wrapped_sig);
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error(), "The signature verification failed");
}

TEST(Base64, DecodesStandardPaddedText) {
    // Empty text is valid and decodes to nothing; it is not an error.
    EXPECT_EQ(*decode_base64(""), "");
    EXPECT_EQ(*decode_base64("Zg=="), "f");
    EXPECT_EQ(*decode_base64("Zm8="), "fo");
    EXPECT_EQ(*decode_base64("Zm9v"), "foo");
    EXPECT_FALSE(decode_base64("Zg").ok());    // padding missing
    // One byte needs 8 of the 12 bits in two symbols, and the last 4 have to be zero. "g" is 32,
    // binary 100000, and passes; "h" is 33, binary 100001, and leaves a bit set.
    EXPECT_FALSE(decode_base64("Zh==").ok());  // stray bits in the last symbol
    EXPECT_FALSE(decode_base64("Z===").ok());
    // Padding ends the text, so a second padded group after it is refused. The line feed between
    // two groups further below does not change that.
    EXPECT_FALSE(decode_base64("Zg==Zg==").ok());
    // Only line breaks are skipped; a space is an invalid byte even at the very end.
    EXPECT_FALSE(decode_base64("Zm9v ").ok());
    EXPECT_FALSE(decode_base64("Zg==\nZg==").ok());
    // Line breaks are skipped wherever they fall.
    EXPECT_EQ(*decode_base64("Zm9v\n"), "foo");
    EXPECT_EQ(*decode_base64("Zm9v\r\nYmFy\r\n"), "foobar");
    // With the breaks removed this is "Zm9vYg==": a line feed may fall inside a group of four and
    // even between the two padding characters.
    EXPECT_EQ(*decode_base64("Zm\n9vYg=\n=\n"), "foob");
}

}  // namespace
}  // namespace tray_base::updater
