// Every signal a view of the window declares reaches a handler in the application: an `onX`
// handler on an instance of the view in another view file, a `Connections` handler or a
// `.connect()` on such an instance, or, for the views C++ loads as a window's root, a connect in the
// sources. A signal nobody handles is a button that does nothing in the running program while the
// view's own tests, which connect it by hand, pass.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

const fs::path kSources = fs::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "src";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Token {
    std::string text;
    int line = 0;
};

// Identifiers (dotted names split), punctuation; strings, template literals, numbers and comments
// are dropped, so braces inside them do not count.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i += 2;
            while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) line += s[i++] == '\n';
            i += 2;
        } else if (c == '"' || c == '\'' || c == '`') {
            ++i;
            while (i < s.size() && s[i] != c) {
                if (s[i] == '\\')
                    ++i;
                else if (s[i] == '\n')
                    ++line;
                ++i;
            }
            ++i;
            out.push_back({"\"\"", line});
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t j = i;
            while (j < s.size() &&
                   (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$'))
                ++j;
            out.push_back({s.substr(i, j - i), line});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            out.push_back({"0", line});
        } else {
            out.push_back({std::string(1, c), line});
            ++i;
        }
    }
    return out;
}

bool isIdentifier(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}
bool isTypeName(const std::string& t) {
    return isIdentifier(t) && std::isupper(static_cast<unsigned char>(t[0]));
}

// One object declaration of a QML file: `Type { ... }` or an inline `component Name: Type { ... }`.
struct ObjectBlock {
    std::string type;
    std::string inlineName;  // set for an inline component's definition
    std::string id;
    std::set<std::string> handlers;  // `onX:` and, in Connections, `function onX(`
    std::vector<std::string> signalNames;
    std::string target;  // a Connections' `target:` when it is a plain id
    bool root = false;
};

struct ViewFile {
    std::string name;
    std::vector<ObjectBlock> blocks;
    std::map<std::string, std::size_t> ids;                     // id → block
    std::vector<std::pair<std::string, std::string>> connects;  // `id.signal.connect(`
};

ViewFile parse(const std::string& name, const std::string& text) {
    ViewFile file;
    file.name = name;
    const auto tokens = tokenize(text);
    // The open braces: the object block each one opened, or none for a script block.
    std::vector<std::optional<std::size_t>> open;
    auto current = [&]() -> std::optional<std::size_t> { return open.empty() ? std::nullopt : open.back(); };
    auto at = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < tokens.size() ? tokens[i].text : none;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "{") {
            // `Type {`, `Module.Type {`, `component Name: Type {`.
            std::optional<std::size_t> made;
            if (i > 0 && isTypeName(at(i - 1)) && !(i > 1 && at(i - 2) == "." && !isTypeName(at(i - 3)))) {
                ObjectBlock block;
                block.type = at(i - 1);
                if (i >= 4 && at(i - 2) == ":" && at(i - 4) == "component") block.inlineName = at(i - 3);
                block.root = file.blocks.empty();
                file.blocks.push_back(block);
                made = file.blocks.size() - 1;
            }
            open.push_back(made);
            continue;
        }
        if (t == "}") {
            if (!open.empty()) open.pop_back();
            continue;
        }
        const auto owner = current();
        if (owner && at(i + 1) == ":" && (i == 0 || at(i - 1) != ".")) {
            auto& block = file.blocks[*owner];
            if (t == "id" && isIdentifier(at(i + 2))) {
                block.id = at(i + 2);
                file.ids[block.id] = *owner;
            } else if (t == "target" && isIdentifier(at(i + 2)) && tokens[i + 2].line == tokens[i].line &&
                       (at(i + 3) != "." || tokens[i + 3].line != tokens[i].line)) {
                block.target = at(i + 2);
            } else if (t.size() > 2 && t.compare(0, 2, "on") == 0 &&
                       std::isupper(static_cast<unsigned char>(t[2]))) {
                block.handlers.insert(t);
            }
        }
        if (owner && t == "signal" && isIdentifier(at(i + 1)) && (i == 0 || at(i - 1) != "."))
            file.blocks[*owner].signalNames.push_back(at(i + 1));
        if (owner && t == "function" && at(i + 1).compare(0, 2, "on") == 0)
            file.blocks[*owner].handlers.insert(at(i + 1));
        if (isIdentifier(t) && at(i + 1) == "." && isIdentifier(at(i + 2)) && at(i + 3) == "." &&
            at(i + 4) == "connect" && at(i + 5) == "(")
            file.connects.emplace_back(t, at(i + 2));
    }
    return file;
}

std::string handlerFor(const std::string& signal) {
    std::string handler = "on" + signal;
    handler[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(handler[2])));
    return handler;
}

// The view files C++ loads as a window's root: `quickWidget("Name"` in the sources.
std::set<std::string> rootLoadedViews(const std::string& sources) {
    std::set<std::string> names;
    const std::string mark = "quickWidget(\"";
    for (auto at = sources.find(mark); at != std::string::npos; at = sources.find(mark, at + 1)) {
        const auto start = at + mark.size();
        names.insert(sources.substr(start, sources.find('"', start) - start));
    }
    return names;
}

std::vector<std::string> unconnectedSignals() {
    std::vector<ViewFile> files;
    for (const auto& entry : fs::directory_iterator(kSources / "ui" / "qml"))
        if (entry.path().extension() == ".qml")
            files.push_back(parse(entry.path().stem().string(), readAll(entry.path())));
    std::string cppSources;
    for (const auto& entry : fs::recursive_directory_iterator(kSources))
        if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp")
            cppSources += readAll(entry.path());

    // Each component's base: a file's root type, an inline component's declared type.
    std::map<std::string, std::string> base;
    for (const auto& f : files) {
        for (const auto& b : f.blocks) {
            if (b.root) base[f.name] = b.type;
            if (!b.inlineName.empty()) base[b.inlineName] = b.type;
        }
    }
    auto isA = [&](std::string type, const std::string& component) {
        for (int hops = 0; hops < 32; ++hops) {
            if (type == component) return true;
            auto it = base.find(type);
            if (it == base.end()) return false;
            type = it->second;
        }
        return false;
    };
    // Whether some block of some file is an instance of `component` that handles `handler`.
    auto handled = [&](const std::string& component, const std::string& signal) {
        const std::string handler = handlerFor(signal);
        for (const auto& f : files) {
            for (const auto& b : f.blocks) {
                const bool instance = b.inlineName.empty() && isA(b.type, component);
                if (instance && b.handlers.count(handler)) return true;
                if (b.type == "Connections" && b.handlers.count(handler) && f.ids.count(b.target) &&
                    isA(f.blocks[f.ids.at(b.target)].type, component))
                    return true;
            }
            for (const auto& [id, name] : f.connects)
                if (name == signal && f.ids.count(id) && isA(f.blocks[f.ids.at(id)].type, component))
                    return true;
        }
        return false;
    };

    const auto roots = rootLoadedViews(cppSources);
    std::vector<std::string> missing;
    for (const auto& f : files) {
        for (const auto& b : f.blocks) {
            const bool declares = b.root || !b.inlineName.empty();
            if (!declares) continue;
            const std::string component = b.root ? f.name : b.inlineName;
            for (const auto& signal : b.signalNames) {
                if (handled(component, signal)) continue;
                if (b.root && roots.count(f.name) &&
                    cppSources.find("SIGNAL(" + signal + "(") != std::string::npos)
                    continue;
                missing.push_back(component + "." + signal);
            }
        }
    }
    // A signal declared on an inner object that is neither a file's root nor an inline component
    // cannot be reached from outside at all.
    for (const auto& f : files)
        for (const auto& b : f.blocks)
            if (!b.root && b.inlineName.empty())
                for (const auto& signal : b.signalNames)
                    missing.push_back(f.name + " (inner " + b.type + ")." + signal);
    return missing;
}

TEST(ViewSignals, EverySignalAViewDeclaresIsHandledByTheApplication) {
    ASSERT_TRUE(fs::is_directory(kSources / "ui" / "qml")) << kSources;
    const auto missing = unconnectedSignals();
    std::string list;
    for (const auto& name : missing) list += "\n  " + name;
    EXPECT_TRUE(missing.empty()) << "signals no view or C++ connect handles:" << list;
}

// The reader itself: handlers only count on instances (inline components and derived views too),
// script braces and strings do not confuse it, and a Connections handler counts for its target.
TEST(ViewSignals, TheReaderFindsHandlersOnlyWhereAnInstanceHasThem) {
    auto blockOf = [](const ViewFile& f, const std::string& type) {
        for (const auto& b : f.blocks)
            if (b.type == type) return b;
        return ObjectBlock{};
    };
    const auto file = parse("Host", R"(
        Item {
            id: host
            signal ready(string text)
            component Chip: Rectangle { signal picked }
            Chip { onPicked: { if (x) { var a = "{" } } }
            MessageInputView {
                id: composer
                onSendRequested: host.ready("}")
                Item { onImageDropped: {} }
            }
            Connections { target: composer; function onCancelTurnRequested() {} }
            Component.onCompleted: composer.chatModeChosen.connect(host.ready)
        })");
    EXPECT_EQ(blockOf(file, "Item").signalNames, std::vector<std::string>{"ready"});
    EXPECT_TRUE(blockOf(file, "Chip").handlers.count("onPicked"));
    const auto composer = blockOf(file, "MessageInputView");
    EXPECT_EQ(composer.id, "composer");
    EXPECT_EQ(composer.handlers, std::set<std::string>{"onSendRequested"});
    EXPECT_EQ(blockOf(file, "Connections").target, "composer");
    EXPECT_TRUE(blockOf(file, "Connections").handlers.count("onCancelTurnRequested"));
    ASSERT_EQ(file.connects.size(), 1u);
    EXPECT_EQ(file.connects[0], std::make_pair(std::string("composer"), std::string("chatModeChosen")));
}

}  // namespace
}  // namespace velmora
