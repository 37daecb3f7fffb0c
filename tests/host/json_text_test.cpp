#include "json_text.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(MendJsonText, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":"plain"})", R"({"a":"plain"})"},
        {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a proper pair stays
        {R"({"a":"x\ud800"})", R"({"a":"x\uFFFD"})"},             // lone high
        {R"({"a":"\udc00y"})", R"({"a":"\uFFFDy"})"},             // lone low
        {R"({"a":"\ud800\ud800\udc00"})", R"({"a":"\uFFFD\ud800\udc00"})"},
        {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},  // an escaped backslash, not an escape
        {"{\"a\":\"\xff\"}", "{\"a\":\"\xEF\xBF\xBD\"}"},  // invalid UTF-8 byte
        {"{\"a\":\"\xE4\xB8\xAD\"}", "{\"a\":\"\xE4\xB8\xAD\"}"},  // valid UTF-8 stays
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(mend_json_text(std::string(in)), want) << in;
    }
}

TEST(ParseArgs, BlankIsAnEmptyObjectAndDuplicatesAreNoted) {
    std::string err;
    auto blank = parse_args("  ", err);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->args.is_object());
    EXPECT_TRUE(blank->args.empty());

    auto dup = parse_args(R"({"a":1,"a":2,"b":[{"n":1,"n":2}],"c":{"x":1}})", err);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->duplicated, (std::set<std::string>{"a", "b"}));

    EXPECT_FALSE(parse_args("{", err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

std::string blob_ref(int k) { return std::string("{\"\\u0000velblob\":") + std::to_string(k) + "}"; }

TEST(FramedArgs, LargeStringsTravelOutsideTheJson) {
    // "中" is 1 UTF-16 unit in 3 bytes, "😀" 2 units in 4 bytes, U+FFFD (a
    // lone surrogate after the browser's encoding) 1 unit in 3 bytes.
    const std::string a = "data:x;base64,QUJD";
    const std::string b = "中😀\xEF\xBF\xBDz";
    std::string json = R"({"path":"p","content":)" + blob_ref(0) + R"(,"files":[{"name":"n","b64":)" + blob_ref(1) + "}]}";
    std::string frame = std::to_string(json.size()) + ";" + std::to_string(a.size()) + ",5";
    std::string err;
    auto parsed = parse_framed_args(json + a + b, frame, err);
    ASSERT_TRUE(parsed) << err;
    EXPECT_EQ(parsed->args["content"], a);
    EXPECT_EQ(parsed->args["files"][0]["b64"], b);
    EXPECT_EQ(parsed->args["path"], "p");
}

TEST(FramedArgs, BytesTravelAsTheyAreBesideStrings) {
    // Bytes are announced with "b" and their byte count; they need not be
    // UTF-8 and arrive as a binary value, never as text.
    std::string bytes = std::string("\xFF\x00\xC3", 3) + "plain";
    const std::string text = "中z";
    std::string json = R"({"dir":"d","bytes":)" + blob_ref(0) + R"(,"t":)" + blob_ref(1) + "}";
    std::string frame = std::to_string(json.size()) + ";b" + std::to_string(bytes.size()) + ",2";
    std::string err;
    auto parsed = parse_framed_args(json + bytes + text, frame, err);
    ASSERT_TRUE(parsed) << err;
    auto bin = bytes_of(*parsed, parsed->args["bytes"]);
    ASSERT_TRUE(bin);
    EXPECT_EQ(*bin, bytes);
    EXPECT_EQ(parsed->args["t"], text);
    EXPECT_EQ(parsed->args["dir"], "d");
    // Fewer bytes than announced, or a count that is no number, are refused.
    for (const std::string& f : {std::to_string(json.size()) + ";b999,2", std::to_string(json.size()) + ";bx,2",
                                 std::to_string(json.size()) + ";b,2", std::to_string(json.size()) + ";b-1,2"}) {
        EXPECT_FALSE(parse_framed_args(json + bytes + text, f, err)) << f;
    }
}

TEST(FramedArgs, MalformedFramesAreErrors) {
    std::string json = R"({"v":)" + blob_ref(0) + "}";
    const std::string n = std::to_string(json.size());
    const std::pair<std::string, std::string> bad[] = {
        {"x;1", json + "a"},                  // bad length
        {n + ";5", json + "abc"},             // shorter than announced
        {n + ";1", json + "abc"},             // trailing bytes
        {"999;1", json + "a"},                // JSON length beyond the body
        {n, json + "a"},                      // no separator
    };
    for (const auto& [frame, body] : bad) {
        std::string err;
        EXPECT_FALSE(parse_framed_args(std::string(body), frame, err)) << frame;
        EXPECT_FALSE(err.empty());
    }
    std::string unknown = R"({"v":)" + blob_ref(3) + "}";
    std::string err;
    EXPECT_FALSE(parse_framed_args(unknown + "a", std::to_string(unknown.size()) + ";1", err));
    EXPECT_NE(err.find("unknown string reference"), std::string::npos) << err;
    // A string used twice would give its second use "" unseen: refused.
    std::string twice = R"({"v":)" + blob_ref(0) + R"(,"w":)" + blob_ref(0) + "}";
    EXPECT_FALSE(parse_framed_args(twice + "a", std::to_string(twice.size()) + ";1", err));
    EXPECT_NE(err.find("used twice"), std::string::npos) << err;
    auto plain = parse_framed_args(R"({"a":"b"})", "", err);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->args["a"], "b");
}

TEST(FramedArgs, DeepNestingNeitherCrashesNorLosesTheString) {
    // 200,000 levels of arrays around the reference: the walk holds its own
    // stack instead of the thread's.
    const size_t depth = 200000;
    std::string json = R"({"v":)" + std::string(depth, '[') + blob_ref(0) + std::string(depth, ']') + "}";
    std::string err;
    auto parsed = parse_framed_args(json + "abc", std::to_string(json.size()) + ";3", err);
    ASSERT_TRUE(parsed) << err;
    const nlohmann::json* at = &parsed->args["v"];
    for (size_t i = 0; i < depth; ++i) at = &(*at)[0];
    EXPECT_EQ(*at, "abc");
}

}  // namespace
}  // namespace vel
