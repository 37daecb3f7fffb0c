/*
 * Checks the lookup of embedded pages and scripts by URL path, and the content type derived from
 * the path's extension. A lookup yields null for an unknown path, and the bytes are fetched in a
 * second step with a result that is tested separately.
 */
#include "assets.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(EmbeddedAssets, TheTwoPageNamesServeTheSameBytes) {
    const EmbeddedAsset* a = find_embedded_asset("/index.html");
    const EmbeddedAsset* b = find_embedded_asset("/vellora-editor.html");
    ASSERT_TRUE(a && b);
    auto x = asset_bytes(*a), y = asset_bytes(*b);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(*x, *y);
    EXPECT_NE(x->find("<html lang=\"zh-CN\">"), std::string::npos);
    for (const char* p : {"/demo_project_inline.js", "/tutorial_project_inline.js", "/spine-pixi-v7.mjs",
                          "/dragonbones-pixi-v7.mjs"}) {
        EXPECT_TRUE(find_embedded_asset(p)) << p;
    }
    EXPECT_FALSE(find_embedded_asset("/missing.js"));
    // Paths are matched with their leading slash, so the bare file name finds nothing.
    EXPECT_FALSE(find_embedded_asset("index.html"));
}

TEST(EmbeddedAssets, ContentTypes) {
    EXPECT_STREQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_STREQ(content_type_for("/spine-pixi-v7.mjs"), "text/javascript; charset=utf-8");
    // The extension matches in either letter case.
    EXPECT_STREQ(content_type_for("/a/B.PNG"), "image/png");
    EXPECT_STREQ(content_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace vel
