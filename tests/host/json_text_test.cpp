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
