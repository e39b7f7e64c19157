/*
 * These tests check pure path text functions against fixed inputs: normalizing, joining, resolving
 * against a folder, and splitting into a folder, a name and an extension. They then check how base
 * directory kinds resolve from a DirectoryEnvironment snapshot, including XDG overrides and
 * errors. They also cover the mapping of kinds to numbers and names, and the detection of
 * application bundles. The last test drives the same functions through a command group the way a
 * page would, with named JSON arguments. The directory snapshot is rebuilt on every call there, so
 * a change between calls shows up.
 */
#include "path_text.hpp"

#include <gtest/gtest.h>

#include "path_commands.hpp"

#include <vector>

namespace {

using namespace desktop::paths;

// One input paired with its expected output; both views point at string literals.
struct Case {
    std::string_view in;
    std::string_view out;
};

// Expected texts checked against the POSIX path module of node and the coreutils
// `dirname` and `basename` programs.
TEST(PagePaths, Normalize) {
    // Worked examples: in "a/../.." the first ".." removes "a", and the second has nothing left to
    // remove in a relative path, so it stays. "/../a" becomes "/a" because the root absorbs "..".
    // A trailing slash survives, as in "./", and empty input becomes ".".
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"./", "./"},
        {"..", ".."},
        {"../", "../"},
        {"/", "/"},
        {"//", "/"},
        {"///a//b/", "/a/b/"},
        {"a/b/../c", "a/c"},
        {"a/../..", ".."},
        {"../a/./b/..", "../a"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"foo/bar/../../../baz", "../baz"},
        {".//.", "."},
        {"a/b/..", "a"},
    };
    // The input is printed in quotes so that an empty input is visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.out) << '"' << c.in << '"';
}

TEST(PagePaths, JoinAndResolve) {
    struct JoinCase {
        std::vector<std::string> parts;
        std::string_view joined;
        std::string_view resolved;  // against the folder /w/d
    };
    // Empty parts are skipped and the joined text is normalized, with an empty list giving ".".
    // Resolve restarts at the last absolute part, as in "/b" within a, /b, c giving "/b/c". A
    // relative result is prefixed with /w/d, and resolve drops the trailing slash that join keeps.
    // Four ".." climb past the root and stop at "/".
    const JoinCase cases[] = {
        {{}, ".", "/w/d"},
        {{"", ""}, ".", "/w/d"},
        {{"a", "", "b"}, "a/b", "/w/d/a/b"},
        {{"/a", "b/../c"}, "/a/c", "/a/c"},
        {{"a", "/b", "c"}, "a/b/c", "/b/c"},
        {{"a/", "/b/"}, "a/b/", "/b"},
        {{"..", "..", "..", ".."}, "../../../..", "/"},
        {{"/x", "", "y/"}, "/x/y/", "/x/y"},
        {{"/", ".."}, "/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join(c.parts), c.joined) << testing::PrintToString(c.parts);
        EXPECT_EQ(resolve(c.parts, "/w/d"), c.resolved) << testing::PrintToString(c.parts);
    }
}

TEST(PagePaths, DirnameAndBasename) {
    struct NameCase {
        std::string_view in, dir, base;
    };
    // Trailing slashes are ignored before splitting, and the root stays "/" in both results. In
    // "a//b///c//" the slashes inside the folder part are kept as written, giving "a//b".
    const NameCase cases[] = {
        {"", ".", ""},       {".", ".", "."},        {"..", ".", ".."},
        {"/", "/", "/"},     {"//", "/", "/"},       {"a", ".", "a"},
        {"a/", ".", "a"},    {"/a/", "/", "a"},      {"//a", "/", "a"},
        {"a/b/", "a", "b"},  {"/a//b//", "/a", "b"}, {"a//b///c//", "a//b", "c"},
        {"../x", "..", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dirname(c.in), c.dir) << '"' << c.in << '"';
        EXPECT_EQ(basename(c.in), c.base) << '"' << c.in << '"';
    }
    // A suffix is removed only when it is a proper tail of the name, and only after any trailing
    // slash has been dropped.
    EXPECT_EQ(basename("/x/a.tar.gz", ".gz"), "a.tar");
    EXPECT_EQ(basename("a.txt/", ".txt"), "a");
    EXPECT_EQ(basename(".txt", ".txt"), ".txt") << "a suffix that is the whole name stays";
    EXPECT_EQ(basename("a.txt", ".md"), "a.txt");
}

TEST(PagePaths, ExtnameAndIsAbsolute) {
    // The extension starts at the last dot of the final name, except when that dot is the name's
    // first character. So ".bashrc" and ".." have none, while "..." and "a." give ".".
    const Case cases[] = {
        {"", ""},        {"a", ""},          {"a.txt", ".txt"},  {"a.b.c", ".c"},
        {".bashrc", ""}, {".a.md", ".md"},   {"a.", "."},        {"..", ""},
        {"...", "."},    {"dir.d/file", ""}, {"a.txt/", ".txt"}, {"/x/.y", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extname(c.in), c.out) << '"' << c.in << '"';
    // A path counts as absolute only when it begins with a slash; "~" is not expanded.
    EXPECT_TRUE(is_absolute("/"));
    EXPECT_TRUE(is_absolute("//x"));
    EXPECT_FALSE(is_absolute(""));
    EXPECT_FALSE(is_absolute("./a"));
    EXPECT_FALSE(is_absolute("~/a"));
}

// The snapshot has a home, desktop and download folders, a temp folder, an executable folder and
// an identifier. It has no XDG variables, and no runtime or video folder.
DirectoryEnvironment sample_environment() {
    DirectoryEnvironment env;
    env.home = "/home/u";
    env.user_dirs[BaseDirectory::desktop] = "/home/u/Desktop";
    env.user_dirs[BaseDirectory::download] = "/home/u/Downloads";
    env.temp = "/tmp";
    env.executable_dir = "/opt/app/bin";
    env.identifier = "jp.example.viewer";
    return env;
}

TEST(BaseDirectories, FollowTheXdgRulesAndTheIdentifier) {
    const auto env = sample_environment();
    // Without XDG variables, config is ~/.config, and data and local_data are both ~/.local/share.
    // Cache is ~/.cache and executable is ~/.local/bin. The app kinds append the identifier,
    // app_log adds "logs" under app_data, and resource is the executable folder.
    const std::pair<BaseDirectory, std::string_view> cases[] = {
        {BaseDirectory::home, "/home/u"},
        {BaseDirectory::config, "/home/u/.config"},
        {BaseDirectory::data, "/home/u/.local/share"},
        {BaseDirectory::local_data, "/home/u/.local/share"},
        {BaseDirectory::cache, "/home/u/.cache"},
        {BaseDirectory::executable, "/home/u/.local/bin"},
        {BaseDirectory::font, "/home/u/.local/share/fonts"},
        {BaseDirectory::app_config, "/home/u/.config/jp.example.viewer"},
        {BaseDirectory::app_data, "/home/u/.local/share/jp.example.viewer"},
        {BaseDirectory::app_local_data, "/home/u/.local/share/jp.example.viewer"},
        {BaseDirectory::app_cache, "/home/u/.cache/jp.example.viewer"},
        {BaseDirectory::app_log, "/home/u/.local/share/jp.example.viewer/logs"},
        {BaseDirectory::desktop, "/home/u/Desktop"},
        {BaseDirectory::download, "/home/u/Downloads"},
        {BaseDirectory::temp, "/tmp"},
        {BaseDirectory::resource, "/opt/app/bin"},
    };
    for (const auto& [kind, dir] : cases) {
        EXPECT_EQ(resolve_directory(kind, env), std::string(dir)) << name_of(kind);
    }
}

TEST(BaseDirectories, XdgVariablesCountOnlyWhenAbsolute) {
    auto env = sample_environment();
    // A trailing slash on an XDG value collapses when the identifier is appended, giving
    // "/cfg/jp.example.viewer".
    env.xdg["XDG_CONFIG_HOME"] = "/cfg/";
    env.xdg["XDG_DATA_HOME"] = "relative/share";
    env.xdg["XDG_CACHE_HOME"] = "";
    env.xdg["XDG_RUNTIME_DIR"] = "/run/user/7";
    EXPECT_EQ(resolve_directory(BaseDirectory::app_config, env), "/cfg/jp.example.viewer");
    // A relative XDG_DATA_HOME and an empty XDG_CACHE_HOME are ignored, so the home-based defaults
    // apply.
    EXPECT_EQ(resolve_directory(BaseDirectory::app_data, env),
              "/home/u/.local/share/jp.example.viewer");
    EXPECT_EQ(resolve_directory(BaseDirectory::cache, env), "/home/u/.cache");
    EXPECT_EQ(resolve_directory(BaseDirectory::runtime, env), "/run/user/7");
}

TEST(BaseDirectories, MissingFoldersAreErrors) {
    auto env = sample_environment();
    // The runtime kind has no fallback without XDG_RUNTIME_DIR, and video has no entry in
    // user_dirs. Each error names its kind.
    EXPECT_EQ(resolve_directory(BaseDirectory::runtime, env).error(),
              "no runtime directory is known here");
    EXPECT_EQ(resolve_directory(BaseDirectory::video, env).error(),
              "no video directory is known here");
    env.identifier.clear();
    // With no identifier, the app kinds cannot be formed and resolve to an error.
    EXPECT_FALSE(resolve_directory(BaseDirectory::app_log, env));
}

TEST(BaseDirectories, KindsByNumberAndName) {
    // Kinds are numbered 1 to 23, so 0 and 24 map to nothing.
    EXPECT_EQ(base_directory_numbered(1), BaseDirectory::audio);
    EXPECT_EQ(base_directory_numbered(13), BaseDirectory::app_config);
    EXPECT_EQ(base_directory_numbered(23), BaseDirectory::templates);
    EXPECT_EQ(base_directory_numbered(0), std::nullopt);
    EXPECT_EQ(base_directory_numbered(24), std::nullopt);
    // Names are exact snake_case, and two kinds go by other names: "public" and "template".
    EXPECT_EQ(base_directory_named("app_config"), BaseDirectory::app_config);
    EXPECT_EQ(base_directory_named("public"), BaseDirectory::public_share);
    EXPECT_EQ(base_directory_named("template"), BaseDirectory::templates);
    EXPECT_EQ(base_directory_named("AppConfig"), std::nullopt);
    // Each numbered kind's name must map back to the same kind.
    for (int n = 1; n <= 23; ++n) {
        const auto kind = *base_directory_numbered(n);
        EXPECT_EQ(base_directory_named(name_of(kind)), kind);
    }
}

TEST(BundleType, OnlyInsideAnApplicationBundle) {
    // Only a path of the form Name.app/Contents/MacOS/file counts as a bundle.
    EXPECT_EQ(bundle_type_of("/Applications/POSMEL Assets.app/Contents/MacOS/posmel-assets"),
              "app");
    EXPECT_EQ(bundle_type_of("/opt/x/bin/posmel-assets"), std::nullopt);
    EXPECT_EQ(bundle_type_of("/x/Contents/MacOS/exe"), std::nullopt);
    // A bare ".app" with nothing before the dot, or a path missing the Contents step, is not a
    // bundle.
    EXPECT_EQ(bundle_type_of("/x/.app/Contents/MacOS/exe"), std::nullopt);
    EXPECT_EQ(bundle_type_of("/x/A.app/MacOS/exe"), std::nullopt);
}

// The group as pages call it: arguments by name, folders from the system asked at each call.
TEST(PathCommands, ReadTheirArgumentsAndAskTheSystemAnew) {
    desktop::CommandGroup group("path");
    std::string identifier = "jp.example.viewer";
    // The directories callback builds a fresh snapshot on each call and captures identifier by
    // reference, so the change below shows whether the group asks again.
    desktop::add_path_commands(group, {.directories =
                                           [&] {
                                               auto env = sample_environment();
                                               env.identifier = identifier;
                                               return env;
                                           },
                                       .current_dir = [] { return std::string("/w/d"); }});
    const desktop::acl::CallSite site;
    const auto call = [&](std::string_view command, nlohmann::json args) {
        return group.invoke(desktop::Invocation{command, args, site});
    };
    using nlohmann::json;
    // The number 13 selects app_config, just as base_directory_numbered does.
    EXPECT_EQ(*call("resolve_directory", {{"directory", 13}}), "/home/u/.config/jp.example.viewer");
    // The path argument is joined under the folder and normalized. Here ".." leaves the logs
    // folder, giving .../jp.example.viewer/x/y.log.
    EXPECT_EQ(*call("resolve_directory", {{"directory", "app_log"}, {"path", "../x//y.log"}}),
              "/home/u/.local/share/jp.example.viewer/x/y.log");
    identifier = "jp.example.other";
    // The new identifier appears at once, and an empty path leaves the folder unchanged.
    EXPECT_EQ(*call("resolve_directory", {{"directory", "app_cache"}, {"path", ""}}),
              "/home/u/.cache/jp.example.other");
    EXPECT_EQ(call("resolve_directory", {{"directory", "video"}}).error(),
              "no video directory is known here");
    // Resolve uses the current_dir callback, so a/../b against /w/d gives /w/d/b.
    EXPECT_EQ(*call("resolve", {{"paths", {"a", "../b"}}}), "/w/d/b");
    EXPECT_EQ(*call("join", {{"paths", {"a", "b/"}}}), "a/b/");
    EXPECT_EQ(*call("basename", {{"path", "/x/a.txt"}, {"ext", ".txt"}}), "a");
    // A null ext behaves like an absent one.
    EXPECT_EQ(*call("basename", {{"path", "/x/a.txt"}, {"ext", nullptr}}), "a.txt");
    EXPECT_EQ(*call("is_absolute", {{"path", "/x"}}), true);
    EXPECT_EQ(*call("extname", {{"path", "a.b"}}), ".b");
    EXPECT_EQ(*call("dirname", {{"path", "/a/b"}}), "/a");
    EXPECT_EQ(*call("normalize", {{"path", "a/./b"}}), "a/b");

    // These are rejected as bad arguments: a number out of range or not whole, a name in the wrong
    // case, a path that is not a string, and paths that are not a list of strings. A missing path
    // and an ext that is not a string are rejected too.
    const std::pair<std::string_view, json> malformed[] = {
        {"resolve_directory", {{"directory", 0}}},
        {"resolve_directory", {{"directory", "AppConfig"}}},
        {"resolve_directory", {{"directory", 13.5}}},
        {"resolve_directory", {{"directory", 13}, {"path", 1}}},
        {"resolve", {{"paths", "a"}}},
        {"join", {{"paths", {"a", 1}}}},
        {"normalize", json::object()},
        {"basename", {{"path", "a"}, {"ext", 1}}},
    };
    for (const auto& [command, args] : malformed) {
        const auto result = call(command, args);
        ASSERT_FALSE(result) << command << " " << args;
        // Each rejection uses the same "invalid args" message prefix.
        EXPECT_TRUE(result.error().starts_with("invalid args `")) << result.error();
    }
    EXPECT_EQ(
        call("resolve_directory", {{"directory", 24}}).error(),
        "invalid args `directory` for command `resolve_directory`: expected a directory kind");
}

}  // namespace
