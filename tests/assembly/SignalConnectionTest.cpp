// Every signal a view of the window declares reaches a handler wherever the view is used: each
// instance of the view in another view file has an `onX` handler, a `Connections` handler or a
// `.connect()` for it (or the view that the instance is made from handles it itself), and for the
// views C++ loads as a window's root, a connect in the sources. An empty handler (`onX: {}`) handles
// nothing. A signal an instance leaves unhandled is a button that does nothing in the running
// program while the view's own tests, which connect it by hand, pass.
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

// Identifiers (dotted names split), punctuation and strings (one token, quotes kept); numbers and
// comments are dropped, so braces inside strings and comments do not count.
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
            const int startLine = line;
            std::string text(1, '"');
            ++i;
            while (i < s.size() && s[i] != c) {
                if (s[i] == '\\')
                    text += s[i++];
                else if (s[i] == '\n')
                    ++line;
                if (i < s.size()) text += s[i++];
            }
            ++i;
            out.push_back({text + '"', startLine});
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
    std::string objectName;
    int line = 0;
    std::set<std::string> handlers;       // `onX:` and, in Connections, `function onX(`, with a body
    std::set<std::string> emptyHandlers;  // the same with an empty body: `onX: {}`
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

// Whether the handler body starting at token `j` is empty: `{}`, `function (a) {}`, `(a) => {}`,
// `a => {}`.
bool emptyBody(const std::vector<Token>& tokens, std::size_t j) {
    auto at = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < tokens.size() ? tokens[i].text : none;
    };
    if (at(j) == "function") {
        ++j;
        if (isIdentifier(at(j))) ++j;
    }
    if (at(j) == "(") {
        int depth = 0;
        for (; j < tokens.size(); ++j) {
            if (at(j) == "(") ++depth;
            if (at(j) == ")" && --depth == 0) break;
        }
        ++j;
    } else if (isIdentifier(at(j)) && at(j + 1) == "=" && at(j + 2) == ">") {
        ++j;
    }
    if (at(j) == "=" && at(j + 1) == ">") j += 2;
    return at(j) == "{" && at(j + 1) == "}";
}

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
    auto isHandlerName = [](const std::string& t) {
        return t.size() > 2 && t.compare(0, 2, "on") == 0 && std::isupper(static_cast<unsigned char>(t[2]));
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i].text;
        if (t == "{") {
            // `Type {`, `Module.Type {`, `component Name: Type {`.
            std::optional<std::size_t> made;
            if (i > 0 && isTypeName(at(i - 1)) && !(i > 1 && at(i - 2) == "." && !isTypeName(at(i - 3)))) {
                ObjectBlock block;
                block.type = at(i - 1);
                block.line = tokens[i].line;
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
            } else if (t == "objectName" && at(i + 2).size() >= 2 && at(i + 2)[0] == '"') {
                block.objectName = at(i + 2).substr(1, at(i + 2).size() - 2);
            } else if (t == "target" && isIdentifier(at(i + 2)) && tokens[i + 2].line == tokens[i].line &&
                       (at(i + 3) != "." || tokens[i + 3].line != tokens[i].line)) {
                block.target = at(i + 2);
            } else if (isHandlerName(t)) {
                (emptyBody(tokens, i + 2) ? block.emptyHandlers : block.handlers).insert(t);
            }
        }
        if (owner && t == "signal" && isIdentifier(at(i + 1)) && (i == 0 || at(i - 1) != "."))
            file.blocks[*owner].signalNames.push_back(at(i + 1));
        if (owner && t == "function" && isHandlerName(at(i + 1))) {
            auto& block = file.blocks[*owner];
            (emptyBody(tokens, i + 2) ? block.emptyHandlers : block.handlers).insert(at(i + 1));
        }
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

// One signal an instance leaves unhandled: where the instance is, and what it fails to handle.
struct Unhandled {
    std::string file;
    std::string objectName;
    std::string signal;
    std::string text;
};

// Signals the application leaves unhandled in `files`; `cppSources` for the root-loaded views.
std::vector<Unhandled> unhandledSignals(const std::vector<ViewFile>& files, const std::string& cppSources) {
    // Each component's definition: a file's root block, an inline component's block.
    struct Definition {
        const ViewFile* file;
        const ObjectBlock* block;
    };
    std::map<std::string, Definition> definitions;
    for (const auto& f : files) {
        for (const auto& b : f.blocks) {
            if (b.root) definitions[f.name] = {&f, &b};
            if (!b.inlineName.empty()) definitions[b.inlineName] = {&f, &b};
        }
    }
    // A type and the components it is made from, the type first.
    auto chainOf = [&](std::string type) {
        std::vector<std::string> chain;
        for (int hops = 0; hops < 32 && definitions.count(type); ++hops) {
            chain.push_back(type);
            type = definitions.at(type).block->type;
        }
        return chain;
    };
    // Whether block `b` of file `f` handles `signal` with a handler that does something.
    auto handledOn = [](const ViewFile& f, const ObjectBlock& b, const std::string& signal) {
        const std::string handler = handlerFor(signal);
        if (b.handlers.count(handler)) return true;
        if (b.id.empty()) return false;
        for (const auto& other : f.blocks)
            if (other.type == "Connections" && other.target == b.id && other.handlers.count(handler))
                return true;
        for (const auto& [id, name] : f.connects)
            if (id == b.id && name == signal) return true;
        return false;
    };

    std::vector<Unhandled> missing;
    std::set<std::string> used;
    for (const auto& f : files) {
        for (const auto& b : f.blocks) {
            if (b.root || !b.inlineName.empty()) continue;  // a definition, checked through its uses
            const auto chain = chainOf(b.type);
            for (std::size_t k = 0; k < chain.size(); ++k) {
                used.insert(chain[k]);
                for (const auto& signal : definitions.at(chain[k]).block->signalNames) {
                    bool handled = handledOn(f, b, signal);
                    // The component that declares the signal, or one made from it, may handle it.
                    for (std::size_t m = 0; m <= k && !handled; ++m) {
                        const auto& d = definitions.at(chain[m]);
                        handled = handledOn(*d.file, *d.block, signal);
                    }
                    if (handled) continue;
                    std::string where = f.name + ":" + std::to_string(b.line) + " " + b.type;
                    if (!b.objectName.empty()) where += " \"" + b.objectName + "\"";
                    const bool empty = b.emptyHandlers.count(handlerFor(signal)) > 0;
                    missing.push_back({f.name, b.objectName, signal,
                                       where + "." + signal + (empty ? " (empty handler)" : "")});
                }
            }
        }
    }
    // A view nobody makes: only a C++ connect on a window's root view can reach its signals.
    const auto roots = rootLoadedViews(cppSources);
    for (const auto& [name, d] : definitions) {
        if (used.count(name)) continue;
        for (const auto& signal : d.block->signalNames) {
            if (d.block->root && roots.count(name) &&
                cppSources.find("SIGNAL(" + signal + "(") != std::string::npos)
                continue;
            missing.push_back({d.file->name, "", signal, name + "." + signal + " (the view is never made)"});
        }
    }
    // A signal declared on an inner object that is neither a file's root nor an inline component
    // cannot be reached from outside at all.
    for (const auto& f : files)
        for (const auto& b : f.blocks)
            if (!b.root && b.inlineName.empty())
                for (const auto& signal : b.signalNames)
                    missing.push_back(
                        {f.name, b.objectName, signal, f.name + " (inner " + b.type + ")." + signal});
    return missing;
}

// Instances that by design cannot emit a signal their view declares, so need no handler for it.
struct Exemption {
    const char* file;
    const char* objectName;
    const char* signal;
};
const Exemption kExemptions[] = {
    // The bubble of the reply being revealed has no report action and no plan.
    {"TranscriptView", "streamingBubble", "reportRequested"},
    {"TranscriptView", "streamingBubble", "planAnswered"},
    // Beside the content, the sidebar stays open when a song is picked; only the narrow window's
    // sidebar, laid over the content, closes.
    {"DidadiradRootView", "sidebarColumn", "navigated"},
};

std::vector<ViewFile> applicationViews() {
    std::vector<ViewFile> files;
    for (const auto& entry : fs::directory_iterator(kSources / "ui" / "qml"))
        if (entry.path().extension() == ".qml")
            files.push_back(parse(entry.path().stem().string(), readAll(entry.path())));
    return files;
}

std::string applicationSources() {
    std::string cppSources;
    for (const auto& entry : fs::recursive_directory_iterator(kSources))
        if (entry.path().extension() == ".cpp" || entry.path().extension() == ".hpp")
            cppSources += readAll(entry.path());
    return cppSources;
}

TEST(ViewSignals, EverySignalAViewDeclaresIsHandledWhereverTheViewIsUsed) {
    ASSERT_TRUE(fs::is_directory(kSources / "ui" / "qml")) << kSources;
    const auto missing = unhandledSignals(applicationViews(), applicationSources());
    std::vector<bool> exemptionUsed(std::size(kExemptions), false);
    std::string list;
    for (const auto& m : missing) {
        bool exempt = false;
        for (std::size_t i = 0; i < std::size(kExemptions); ++i) {
            const auto& e = kExemptions[i];
            if (m.file == e.file && m.objectName == e.objectName && m.signal == e.signal)
                exempt = exemptionUsed[i] = true;
        }
        if (!exempt) list += "\n  " + m.text;
    }
    EXPECT_TRUE(list.empty()) << "signals an instance leaves unhandled:" << list;
    for (std::size_t i = 0; i < std::size(kExemptions); ++i)
        EXPECT_TRUE(exemptionUsed[i])
            << "no longer needed: " << kExemptions[i].objectName << "." << kExemptions[i].signal;
}

// The reader itself: each instance needs its own handler (or the view it is made from handles the
// signal), an empty body handles nothing, script braces and strings do not confuse it, and a
// Connections handler or a connect counts for its target.
TEST(ViewSignals, TheReaderAsksEveryInstanceAndRefusesEmptyHandlers) {
    const std::vector<ViewFile> files = {
        parse("Base", "Item { signal tapped; signal held }"),
        parse("Derived", "Base { onTapped: console.log(\"}\"); signal picked(string text) }"),
        parse("Host", R"(
            Item {
                id: host
                signal ready(string text)
                component Chip: Rectangle { signal chosen }
                Chip { objectName: "first"; onChosen: { if (x) { var a = "{" } } }
                Chip { objectName: "second" }
                Chip { objectName: "third"; onChosen: {} }
                Derived {
                    id: derived
                    onHeld: (yes) => { host.ready("x") }
                }
                Derived {
                    objectName: "quiet"
                    onPicked: (text) => {}
                    onHeld: function () {}
                }
                Base { id: plain; onHeld: host.ready("") }
                Connections { target: derived; function onPicked(text) { host.ready(text) } }
                Component.onCompleted: plain.tapped.connect(host.ready)
            })"),
    };
    std::vector<std::string> texts;
    for (const auto& m : unhandledSignals(files, "")) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Host:7 Chip \"second\".chosen",
                         "Host:8 Chip \"third\".chosen (empty handler)",
                         "Host:13 Derived \"quiet\".picked (empty handler)",
                         "Host:13 Derived \"quiet\".held (empty handler)",
                         "Host.ready (the view is never made)",
                     }));
}

}  // namespace
}  // namespace velmora
