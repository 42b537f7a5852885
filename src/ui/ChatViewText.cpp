#include "ui/ChatViewText.hpp"

#include <optional>
#include <string>

#include "base/Text.hpp"
#include "conversation/ChatLanguage.hpp"
#include "conversation/ChatStrings.hpp"
#include "ui/InlineMarkdown.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/StyledRunMarkup.hpp"
#include "ui/WebLink.hpp"

namespace velmora {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString qstring(const std::string& text) {
    return QString::fromStdString(text);
}

const char* typeName(MarkdownBlockType type) {
    switch (type) {
        case MarkdownBlockType::paragraph:
            return "paragraph";
        case MarkdownBlockType::heading:
            return "heading";
        case MarkdownBlockType::bullet:
            return "bullet";
        case MarkdownBlockType::numbered:
            return "numbered";
        case MarkdownBlockType::code:
            return "code";
        case MarkdownBlockType::spacer:
            return "spacer";
    }
    return "paragraph";
}

ChatStrings stringsFor(const QString& language) {
    ChatStrings strings;
    strings.language = chatLanguageFromRaw(utf8(language)).value_or(ChatLanguage::en);
    return strings;
}

}  // namespace

ChatViewText::ChatViewText(QObject* parent) : QObject(parent) {}

QVariantList ChatViewText::bubbleBlocks(const QString& text, bool isUserMessage,
                                        const QString& codeColor) const {
    return blockRows(text, isUserMessage, codeColor);
}

QVariantList ChatViewText::blockRows(const QString& text, bool isUserMessage, const QString& codeColor) {
    // The whole message, however long: parsing and escaping are linear in it.
    const auto blocks = MessageMarkdown::parseBlocks(utf8(text), isUserMessage);
    const std::string color = utf8(codeColor);
    QVariantList out;
    out.reserve(static_cast<qsizetype>(blocks.size()));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        QVariantMap row;
        row["type"] = QString::fromLatin1(typeName(block.type));
        row["text"] = qstring(block.text);
        const bool styled = block.type == MarkdownBlockType::paragraph ||
                            block.type == MarkdownBlockType::bullet ||
                            block.type == MarkdownBlockType::numbered;
        row["richText"] =
            styled
                ? qstring(StyledRunMarkup::toRichText(MessageMarkdown::renderMarkdownText(block.text), color))
                : QString();
        row["topPadding"] = MessageMarkdown::topPadding(i, blocks);
        out.push_back(row);
    }
    return out;
}

QString ChatViewText::noteRichText(const QString& text, const QString& codeColor) const {
    return qstring(StyledRunMarkup::toRichText(InlineMarkdown::parse(utf8(text)), utf8(codeColor)));
}

int ChatViewText::characterCount(const QString& text) const {
    return static_cast<int>(text::characterCount(utf8(text)));
}

QString ChatViewText::openableAddress(const QString& text) const {
    auto address = WebLink::openableAddress(utf8(text));
    return address ? qstring(*address) : QString();
}

QVariantMap ChatViewText::quickReplyChoice(const QString& label, const QVariant& url) const {
    std::optional<std::string> address;
    if (url.isValid() && !url.isNull() && url.canConvert<QString>() && !url.toString().isEmpty())
        address = utf8(url.toString());
    const auto choice = QuickReplyChoice::forOption(utf8(label), address);
    return {{"opensAddress", choice.kind == QuickReplyChoice::Kind::openAddress},
            {"text", qstring(choice.text)}};
}

QVariantList ChatViewText::shownOptions(const QVariant& options) const {
    const QVariantList all = options.toList();
    const int shown = QuickReplyChoice::shownCount(all.size());
    QVariantList out;
    for (int i = 0; i < shown; ++i) {
        const QVariantMap option = all[i].toMap();
        const QVariant url = option.value("url");
        const bool hasUrl = url.isValid() && !url.isNull() && !url.toString().isEmpty();
        out.push_back(QVariantMap{{"index", i},
                                  {"label", option.value("label").toString()},
                                  {"detail", option.value("detail").toString()},
                                  {"url", hasUrl ? url.toString() : QString()},
                                  {"hasUrl", hasUrl}});
    }
    return out;
}

QString ChatViewText::string(const QString& language, const QString& key) const {
    const auto parsed = ChatStrings::keyFromRaw(utf8(key));
    if (!parsed) return key;
    return qstring(stringsFor(language)[*parsed]);
}

QString ChatViewText::tooLong(const QString& language, int max) const {
    return qstring(stringsFor(language).tooLong(max));
}

QString ChatViewText::sentWithPlayback(const QString& language, const QString& note) const {
    return qstring(stringsFor(language).sentWithPlayback(utf8(note)));
}

}  // namespace velmora
