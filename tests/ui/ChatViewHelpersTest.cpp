// The C++ side of the chat views: which transcript rows are drawn, the bubble's escaped rich text
// on hostile input, the plan card's presentation, the microphone's merging and generation rule, and
// the composer's file reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "ScriptedDictationEngine.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/desktop/SimMediaAuthorization.hpp"
#include "sim/standins/StandInServer.hpp"
#include "speech/DictationController.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/Growth.hpp"
#include "testing/HookedHttpClient.hpp"
#include "ui/ChatViewText.hpp"
#include "ui/ComposerFileReader.hpp"
#include "ui/DictationButtonModel.hpp"
#include "ui/MessageMarkdown.hpp"
#include "ui/PlanCardPresenter.hpp"
#include "ui/TranscriptRowFilter.hpp"

namespace velmora {
namespace {

// Builds a transcript model with one row per kind and role pair, in the order given. The model is
// a child of parent, so it is freed with it. The rowId of a row is its source position as text,
// which lets a test tell from a filtered list which source rows survived.
QStandardItemModel* makeRows(QObject* parent, const std::vector<std::pair<QString, QString>>& kindsAndRoles) {
    auto* model = new QStandardItemModel(parent);
    model->setItemRoleNames(
        {{Qt::UserRole + 1, "kind"}, {Qt::UserRole + 2, "messageRole"}, {Qt::UserRole + 3, "rowId"}});
    int n = 0;
    for (const auto& [kind, role] : kindsAndRoles) {
        auto* item = new QStandardItem;
        // The role offsets 1 to 3 used here must stay in step with the names set above, with
        // shownIds, and with the row the first test appends by hand.
        item->setData(kind, Qt::UserRole + 1);
        item->setData(role, Qt::UserRole + 2);
        item->setData(QString::number(n++), Qt::UserRole + 3);
        model->appendRow(item);
    }
    return model;
}

// Reads the ids through the filter, in its order. A hidden row is simply missing from the result,
// so "0", "1", "5" means that source rows 2 to 4 were held back.
QStringList shownIds(const TranscriptRowFilter& filter) {
    QStringList ids;
    for (int r = 0; r < filter.rowCount(); ++r) ids << filter.index(r, 0).data(Qt::UserRole + 3).toString();
    return ids;
}

// Drives one filter through a whole reply: idle, streaming, a newer reply arriving during the
// stream, idle again, then a different source model. Each expected list names source rows, not
// filtered positions.
TEST(TranscriptRowFilterTest, DrawsChatRolesAndHidesTheNewestAssistantReplyOnlyWhileItIsRevealed) {
    testing::QuickRenderHarness::ensureApplication();
    QObject owner;
    auto* model = makeRows(&owner, {{"message", "user"},
                                    {"message", "assistant"},
                                    {"message", "tool"},
                                    {"message", "system"},
                                    {"message", "toolCall"},
                                    {"message", "update"},
                                    {"message", "assistant"},
                                    {"toolCallGroup", ""},
                                    {"thinking", ""}});
    // Declared after owner, so it is destroyed first and its source model is still alive at that
    // moment.
    TranscriptRowFilter filter;
    filter.setSourceModel(model);
    // Rows 2, 3 and 4 (tool, system, toolCall) are out. The group and thinking rows stay although
    // their role is empty, so a role is judged for message rows only.
    EXPECT_EQ(shownIds(filter), QStringList({"0", "1", "5", "6", "7", "8"}));

    // The reply being revealed is the newest assistant message, not the rows after it.
    filter.setStreaming(true);
    // Row 6 is the only one to go. The older assistant message in row 1 stays, and so do rows 7
    // and 8, which come after the hidden one.
    EXPECT_EQ(shownIds(filter), QStringList({"0", "1", "5", "7", "8"}));

    // A newer assistant message takes its place as the hidden one.
    auto* reply = new QStandardItem;
    // The data is set before appendRow, so the row arrives already complete as an assistant
    // message. appendRow passes the item's ownership to the model.
    reply->setData("message", Qt::UserRole + 1);
    reply->setData("assistant", Qt::UserRole + 2);
    reply->setData("9", Qt::UserRole + 3);
    model->appendRow(reply);
    // Row 6 comes back and row 9 is held back. An insertion must therefore change the verdict on a
    // row that was already there, not just decide about the new one.
    EXPECT_EQ(shownIds(filter), QStringList({"0", "1", "5", "6", "7", "8"}));

    filter.setStreaming(false);
    // Ten source rows less the three whose roles are not drawn.
    EXPECT_EQ(filter.rowCount(), 7);

    // Without any assistant message nothing is hidden.
    auto* userOnly = makeRows(&owner, {{"message", "user"}, {"thinking", ""}});
    filter.setSourceModel(userOnly);
    // The stream was switched off above, so this covers turning it on over a model in which the
    // search for an assistant message finds none.
    filter.setStreaming(true);
    EXPECT_EQ(shownIds(filter), QStringList({"0", "1"}));
}

// Checks escaping through a table of inputs, then the cost and completeness of very long ones. The
// table looks at the first block only, since each of its inputs is a single paragraph.
TEST(ChatViewTextTest, HostileMarkdownRendersAsEscapedTextInLinearTime) {
    ChatViewText text;
    struct Case {
        const char* input;
        const char* mustContain;  // in the rich text of the first block
        const char* mustNotContain;
    };
    // Each case pairs a fragment that must appear with one that must not. An ampersand that
    // already begins an entity is escaped again, so the reader sees the characters as typed.
    // Backticks inside a bold span stay literal, while a code span outside it is styled without
    // becoming bold. Link syntax remains plain text in a bubble.
    const Case cases[] = {
        {"<b>bold?</b> <script>alert(1)</script>", "&lt;script&gt;", "<script"},
        {"<img src=x onerror=alert(1)>", "&lt;img", "<img"},
        {"a ** b", "a ** b", "<b>"},
        {"**unclosed and `also", "**unclosed and `also", "<b>"},
        {"**bold `code` inside**", "<b>bold `code` inside</b>", "<code>"},
        {"`x` and **y**", "<b>y</b>", "<b>x"},
        {"[link](javascript:alert(1))", "[link](javascript:alert(1))", "<a "},
        {"&amp; \"quotes\" 'single'", "&amp;amp; &quot;quotes&quot; &#39;single&#39;", "\"quotes\""},
    };
    for (const auto& c : cases) {
        const auto blocks = text.bubbleBlocks(QString::fromUtf8(c.input), false, "#78D2AA");
        // Fatal on purpose: the next line takes the front of the list.
        ASSERT_FALSE(blocks.isEmpty()) << c.input;
        const QString rich = blocks.front().toMap().value("richText").toString();
        EXPECT_TRUE(rich.contains(QString::fromUtf8(c.mustContain)))
            << c.input << " -> " << rich.toStdString();
        EXPECT_FALSE(rich.contains(QString::fromUtf8(c.mustNotContain)))
            << c.input << " -> " << rich.toStdString();
    }
    // A heading and a code block stay plain text.
    const auto mixed = text.bubbleBlocks("# <i>Title</i>\n```\n<b>x</b>\n```", false, "");
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_EQ(mixed[0].toMap().value("text").toString(), "<i>Title</i>");
    // A heading carries its words in text, unescaped, and leaves richText empty. The tags in it
    // are ordinary characters there.
    EXPECT_EQ(mixed[0].toMap().value("richText").toString(), "");
    EXPECT_EQ(mixed[1].toMap().value("type").toString(), "code");

    // 12.5 KB and 200 KB of asterisks (and of bold markers around short words): shown as text, with no
    // markup but the parser's own tags, and sixteen times the input costs far less than the 256 times
    // a quadratic reader would take.
    auto render = [&](const QString& input) {
        // This closure is both the work being timed and a check on its result, so each timed run
        // also verifies the markup it produced.
        const auto blocks = text.bubbleBlocks(input, false, "");
        EXPECT_FALSE(blocks.isEmpty());
        // One paragraph, in as many maps as its length takes.
        for (const QVariant& block : blocks) {
            // The four tags the renderer may write are removed first. Any angle bracket left after
            // that came from the input without being escaped, or belongs to a tag nobody expected.
            QString rich = block.toMap().value("richText").toString();
            rich.remove("<b>")
                .remove("</b>")
                .remove("<span style=\"white-space:pre-wrap\">")
                .remove("</span>");
            EXPECT_FALSE(rich.contains(QLatin1Char('<')));
        }
    };
    // Dividing by the unit's length gives both units the same total sizes: 12,500 single
    // asterisks, or 2,500 repeats of the five-character unit, and sixteen times as many for the
    // large input.
    for (const QString& unit : {QStringLiteral("*"), QStringLiteral("** a ")}) {
        const QString small = unit.repeated(12'500 / unit.size());
        const QString large = unit.repeated(200'000 / unit.size());
        // Linear work would give a ratio near 16 and quadratic work one near 256. The limit of 64
        // lies four times above the first and four times below the second, which leaves room for
        // timing noise on either side.
        const double growth = testing::Growth::ratio([&] { render(small); }, [&] { render(large); });
        // Only the comparison of times depends on this flag. The checks inside render count in
        // either case.
        if (testing::Growth::kComparable) {
            EXPECT_LT(growth, 64.0) << unit.toStdString();
        }
    }
    // Unmatched markers stay literal.
    EXPECT_TRUE(text.bubbleBlocks(QStringLiteral("a** b"), false, "")
                    .front()
                    .toMap()
                    .value("richText")
                    .toString()
                    .contains("a** b"));

    // A long reply is shown whole: a megabyte of one paragraph, and the last of many lines.
    const QString megabyte(1024 * 1024, QLatin1Char('a'));
    const auto whole = text.bubbleBlocks(megabyte + QStringLiteral("\n\nThe end."), false, "");
    // Guarantees that the loop below has at least one row to add up, as it leaves out the last
    // two.
    ASSERT_GE(whole.size(), 3);
    qsizetype shown = 0;
    // The last two rows are not counted: the closing paragraph and the row before it. The rows
    // ahead of them must hold all 1,048,576 characters on their own, so a piece dropped or
    // repeated changes the sum.
    for (qsizetype i = 0; i + 2 < whole.size(); ++i)
        shown += whole[i].toMap().value("text").toString().size();
    EXPECT_EQ(shown, megabyte.size());
    EXPECT_EQ(whole.back().toMap().value("text").toString(), "The end.");
}

// What a Text item shows of some rich text: each character with its weight and colour, every line
// break as "\n".
QString shownCharacters(const QString& richText) {
    // The result spells each character followed by its weight and colour in brackets. Tagging
    // characters instead of fragments makes the string independent of where the text was cut: two
    // halves of a bold word, rendered apart and joined, give the same string as the word rendered
    // whole.
    testing::QuickRenderHarness::ensureApplication();  // fonts
    QTextDocument document;
    document.setHtml(richText);
    QString out;
    for (QTextBlock line = document.begin(); line.isValid(); line = line.next()) {
        // A break is written between blocks, not before the first, so the strings of two pieces
        // can be joined without a stray newline.
        if (line != document.begin()) out += QLatin1Char('\n');
        for (auto it = line.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString style = QStringLiteral("[%1%2]")
                                      .arg(fragment.charFormat().fontWeight())
                                      .arg(fragment.charFormat().foreground().color().name());
            // A line separator inside a block is written as the same bare newline as a block
            // boundary, without a style. The tests add the same character where a cut fell on a
            // line break.
            for (QChar c : fragment.text())
                out += c == QChar::LineSeparator ? QStringLiteral("\n") : QString(c) + style;
        }
    }
    return out;
}

// A block longer than an item should lay out in one go comes as several maps in a row, each of a
// bounded length, cut at line breaks, blanks or (in a word longer than that) between characters;
// read in order they show exactly the block: the same characters in the same styles.
TEST(ChatViewTextTest, ALongBlockComesInPiecesThatShowItWhole) {
    ChatViewText text;
    const QString color = QStringLiteral("#78D2AA");
    QString styledParagraph;
    // The running number makes each sentence different, so a piece that is lost, repeated or out
    // of order shows up in the comparison. The quotes and the ampersand also make the escaped form
    // longer than the plain one.
    for (int i = 0; i < 300; ++i)
        styledParagraph +=
            QStringLiteral("Line %1: the **kick and the bass** share `80 Hz`, cut \"there\" & listen. ")
                .arg(i);
    QString code = QStringLiteral("```\n");
    for (int i = 0; i < 600; ++i) code += QStringLiteral("EQ band %1: 300 Hz -3 dB <Q> 1.4\n").arg(i);
    code += QStringLiteral("```");
    // The unit of the last input takes 10 bytes in UTF-8 but only 5 UTF-16 units, so its 2,000
    // repeats are 20,000 bytes. That tells a limit counted in bytes from one counted in QChars.
    const struct {
        const char* name;
        QString input;
        const char* type;
    } cases[] = {
        {"styled paragraph", styledParagraph.trimmed(), "paragraph"},
        {"list item", QStringLiteral("- ") + QStringLiteral("**bold** and plain words ").repeated(400),
         "bullet"},
        {"code block", code, "code"},
        // No blank anywhere, and characters of two, three and four bytes: cut between characters.
        {"one long word", QStringLiteral("é€🎛a").repeated(2000), "paragraph"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = text.bubbleBlocks(c.input, false, color);
        // More than two rows means there is a first, a middle and a last one, so the flags below
        // are tested in each of their combinations.
        ASSERT_GT(rows.size(), 2);
        // The parser's own result is the reference for what the rows must add up to. It has to be
        // one block, because the checks below treat all rows as pieces of the same one.
        const auto blocks = MessageMarkdown::parseBlocks(c.input.toStdString(), false);
        ASSERT_EQ(blocks.size(), 1u);
        const bool styled = blocks[0].type != MarkdownBlockType::code;
        QString plain;
        QString shown;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QVariantMap row = rows[i].toMap();
            EXPECT_EQ(row.value("type").toString(), c.type);
            // For three rows the pair continued and continues runs false and true, true and true,
            // true and false. A piece knows from it whether a neighbour belongs to the same block.
            EXPECT_EQ(row.value("continued").toBool(), i > 0);
            EXPECT_EQ(row.value("continues").toBool(), i + 1 < rows.size());
            // The block opens its input, so its first piece has no padding, and the later pieces
            // must not add any: a gap there would show the reader where the block was cut.
            EXPECT_EQ(row.value("topPadding").toDouble(), 0.0);
            const QString piece = row.value("text").toString();
            // The limit holds for the plain text in UTF-8 bytes, hence the conversion before
            // measuring. The markup in richText may be longer.
            EXPECT_LE(piece.toUtf8().size(), static_cast<qsizetype>(ChatViewText::kPieceLength));
            // A cut inside a multi-byte character would leave broken UTF-8 at the edge of a piece,
            // which QString decodes to this replacement character.
            EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter));
            // A line break at a cut belongs to neither piece and is reported by this flag, so it
            // is put back here. At any other cut the pieces are joined as they are, which means a
            // blank at the cut must still be in one of them.
            const QString joint = row.value("lineBreakBefore").toBool() ? QStringLiteral("\n") : QString();
            plain += joint + piece;
            if (styled) shown += joint + shownCharacters(row.value("richText").toString());
        }
        if (styled) {
            // The runs hold the text without its markdown markers, as the rows do, so the two can
            // be compared character by character.
            std::string runs;
            for (const auto& run : MessageMarkdown::renderMarkdownText(blocks[0].text)) runs += run.text;
            EXPECT_EQ(plain, QString::fromStdString(runs));
            // The same runs are rendered in one go. A style that got lost at a cut, such as bold
            // reaching across two pieces, makes the two strings differ even where the plain text
            // agrees.
            const auto wholeMarkup = ChatViewText::bubbleRichText(
                MessageMarkdown::renderMarkdownText(blocks[0].text), color.toStdString());
            EXPECT_EQ(shown, shownCharacters(QString::fromStdString(wholeMarkup)));
        } else {
            // Code has no runs and no styles, so the raw block text is the whole expectation.
            EXPECT_EQ(plain, QString::fromStdString(blocks[0].text));
        }
    }

    // A short block is one map, and the blocks after a long one keep their own top padding.
    const auto mixed = text.bubbleBlocks(code + QStringLiteral("\n\nAfter it."), false, color);
    const QVariantMap last = mixed.back().toMap();
    EXPECT_EQ(last.value("text").toString(), "After it.");
    // The preceding rows belong to the long code block, so this shows that the flag starts afresh
    // with a new block.
    EXPECT_FALSE(last.value("continued").toBool());
    const auto alone = text.bubbleBlocks(QStringLiteral("After it."), false, color);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_FALSE(alone.front().toMap().value("continues").toBool());
}

// Inside a bubble's line a code span is drawn in the monospaced font at 13 points, medium, in the
// code colour, also in a row of a long block; a bold span keeps the line's font and only weighs more.
TEST(ChatViewTextTest, ABubblesCodeSpansAreMonospacedThirteenMediumInTheCodeColour) {
    testing::QuickRenderHarness::ensureApplication();  // fonts
    ChatViewText text;
    const QString line = QStringLiteral("Cut `80 Hz` on the **kick** ");
    // For the single line the last row is the whole paragraph, and for the 200 repeats it is the
    // tail of the block. A later row is a document of its own here, so it must carry the span
    // styles itself.
    for (const QString& input : {line, line.repeated(200)}) {
        const auto rows = text.bubbleBlocks(input, false, QStringLiteral("#78D2AA"));
        ASSERT_FALSE(rows.isEmpty());
        QTextDocument document;
        // Text without a font of its own falls back to this default, as the bubble's line does.
        // The bold checks below rely on that.
        document.setDefaultFont(text.bubbleTextFont());
        document.setHtml(rows.back().toMap().value("richText").toString());
        int codeSpans = 0;
        int boldSpans = 0;
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString piece = it.fragment().text();
            SCOPED_TRACE(piece.toStdString());
            // Qt merges neighbouring text of the same format into one fragment, so a span stands
            // alone only if its format differs from the words around it. A code span that lost its
            // style would not match here, and the counter would stay at zero.
            if (piece == "80 Hz") {
                ++codeSpans;
                EXPECT_TRUE(format.fontFamilies().toStringList().contains("monospace"));
                EXPECT_EQ(format.font().pixelSize(), 13);
                EXPECT_EQ(format.fontWeight(), QFont::Medium);
                // The colour passed in above, #78D2AA, in decimal: 120, 210 and 170.
                EXPECT_EQ(format.foreground().color(), QColor(120, 210, 170));
            } else if (piece == "kick") {
                ++boldSpans;
                EXPECT_EQ(format.fontWeight(), QFont::Bold);
                // The format must not even mention a family or a size. Setting the same values
                // explicitly would look alike today but stop following the line's font.
                EXPECT_FALSE(format.hasProperty(QTextFormat::FontFamilies));
                EXPECT_FALSE(format.hasProperty(QTextFormat::FontPixelSize));
                EXPECT_FALSE(format.hasProperty(QTextFormat::FontPointSize));
            }
        }
        // Without these two counts the loop would also pass when it found no span at all.
        EXPECT_GT(codeSpans, 0);
        EXPECT_GT(boldSpans, 0);
    }
}

// Covers three separate rules of a reply option: how many are shown, when the arrow is drawn, and
// whether choosing it opens an address or sends text.
TEST(ChatViewTextTest, QuickRepliesShowFourAndOpenOnlyWebAddressesWithAHost) {
    ChatViewText text;
    QVariantList options;
    // Two options more than are shown, to prove the cut at four.
    for (int i = 1; i <= 6; ++i)
        options << QVariantMap{{"label", QString("Option %1").arg(i)}, {"detail", ""}};
    EXPECT_EQ(text.shownOptions(options).size(), 4);
    // The arrow stands for an address that is there, an empty one too; no address, no arrow.
    const QVariantList withAddresses{QVariantMap{{"label", "Empty"}, {"url", ""}},
                                     QVariantMap{{"label", "None"}},
                                     QVariantMap{{"label", "Null"}, {"url", QVariant::fromValue(nullptr)}},
                                     QVariantMap{{"label", "Web"}, {"url", "https://velmora.app"}}};
    const auto shown = text.shownOptions(withAddresses);
    ASSERT_EQ(shown.size(), 4);
    // hasUrl reports that a value is present, not that it can be opened. An empty string counts,
    // while a missing key and a null do not.
    EXPECT_TRUE(shown[0].toMap()["hasUrl"].toBool());
    EXPECT_FALSE(shown[1].toMap()["hasUrl"].toBool());
    EXPECT_FALSE(shown[2].toMap()["hasUrl"].toBool());
    EXPECT_TRUE(shown[3].toMap()["hasUrl"].toBool());
    // The same empty address that earned an arrow above is not opened: the choice looks at the
    // address itself.
    EXPECT_FALSE(text.quickReplyChoice("Empty", "").value("opensAddress").toBool())
        << "an empty address sends";

    struct Case {
        QVariant url;
        bool opens;
        QString text;
    };
    // The text of a choice is the address when it opens and the label when it does not. A script,
    // a local file, a web scheme without a host and loose words therefore all fall back to "Go",
    // like an option without any address.
    const Case cases[] = {
        {QVariant(), false, "Go"},
        {QString("https://velmora.app/help"), true, "https://velmora.app/help"},
        {QString("http://example.com"), true, "http://example.com"},
        {QString("javascript:alert(1)"), false, "Go"},
        {QString("file:///etc/passwd"), false, "Go"},
        {QString("https://"), false, "Go"},
        {QString("not a url"), false, "Go"},
    };
    for (const auto& c : cases) {
        const auto choice = text.quickReplyChoice("Go", c.url);
        EXPECT_EQ(choice.value("opensAddress").toBool(), c.opens) << c.url.toString().toStdString();
        EXPECT_EQ(choice.value("text").toString(), c.text);
    }
    // Counts what a reader sees as characters. The letter with its combining accent is one and the
    // thumb with its skin tone is another, although the string has 6 UTF-16 units.
    EXPECT_EQ(text.characterCount(QString::fromUtf8("e\u0301\U0001F44D\U0001F3FD")), 2);
}

// Runs the presenter over a finished plan, a proposed one with a failed move, and one of 5,000
// moves, reading the results only through the map that the card is drawn from.
TEST(PlanCardPresenterTest, LandedPlansCloseAndNotesKeepOnlyWebLinks) {
    PlanCardPresenter presenter;
    // The slot is a QVariant so that a case can give a whole number, a fraction or nothing at all.
    auto move = [](const char* plugin, QVariant slot, const char* status, const char* why) {
        return QVariantMap{
            {"plugin", plugin}, {"slot", slot}, {"change", "cut 3 dB"}, {"why", why}, {"status", status}};
    };
    QVariantMap plan{{"title", "Tame the lows"},
                     {"state", "landed"},
                     {"moves", QVariantList{move("EQ", 1, "done", ""), move("EQ", 1, "done", ""),
                                            move("Comp", QVariant(), "done", "")}}};
    // The invalid second argument means that no one has opened or closed the card, so the state
    // decides: landed with each move done is closed. The true passed a few lines below overrides
    // that.
    auto card = presenter.card(plan, QVariant(), true, "en", "");
    EXPECT_EQ(card.value("tag").toString(), "DONE");
    // Counts moves, not groups: the two for EQ in slot 1 and the one for Comp make three.
    EXPECT_EQ(card.value("countText").toString(), "3 moves");
    EXPECT_FALSE(card.value("expanded").toBool());
    EXPECT_FALSE(card.value("showsAnswerRow").toBool());
    EXPECT_TRUE(presenter.card(plan, true, true, "en", "").value("expanded").toBool());

    // The same map is changed in place, so the title carries over from the landed plan.
    plan["state"] = "proposed";
    plan["moves"] =
        QVariantList{move("EQ", 2.5, "failed", "see [docs](https://velmora.app) or [x](javascript:alert(1))"),
                     move("Comp", QVariant(), "yours", "")};
    card = presenter.card(plan, QVariant(), true, "it", "");
    EXPECT_EQ(presenter.card(plan, QVariant(), true, "en", "").value("tag").toString(), "PLAN");
    EXPECT_TRUE(card.value("showsAnswerRow").toBool());
    EXPECT_EQ(card.value("yesDoIt").toString(), QString::fromUtf8("S\u00ec, fallo"));
    const auto groups = card.value("groups").toList();
    // One group for each plugin, as the two moves name different ones.
    ASSERT_EQ(groups.size(), 2);
    // A slot that is not a whole number is no slot.
    EXPECT_EQ(groups[0].toMap().value("slotText").toString(), "");
    const auto failed = groups[0].toMap().value("moves").toList().front().toMap();
    EXPECT_EQ(failed.value("mark").toString(), "failed");
    const QString note = failed.value("noteRichText").toString();
    // The web link becomes a real anchor in the note. In the bubble, by contrast, link syntax
    // stays literal text.
    EXPECT_TRUE(note.contains("href=\"https://velmora.app\""));
    // The other link must lose its address altogether. Even the address as visible text would fail
    // here.
    EXPECT_FALSE(note.contains("javascript"));

    // A plan of thousands of moves from the model has a row for each, and counts them all: landed
    // with one move left, it reads every move and stays open.
    QVariantList many;
    // Each move has its own slot, so none share a group. The failed one sits deep in the list, at
    // 4321, where a reader that stopped after the first few hundred moves would miss it.
    for (int i = 0; i < 5000; ++i) many << move("EQ", i, i == 4321 ? "failed" : "done", "");
    const auto big =
        presenter.card(QVariantMap{{"state", "landed"}, {"moves", many}}, {}, false, "en", "#fff");
    EXPECT_EQ(big.value("countText").toString(), "4999 of 5000 landed");
    // The one failed move outweighs the landed state, which on its own would have closed the card
    // as in the first plan.
    EXPECT_TRUE(big.value("expanded").toBool());
    const auto bigGroups = big.value("groups").toList();
    ASSERT_EQ(bigGroups.size(), 5000);
    EXPECT_EQ(bigGroups.back().toMap().value("slotText").toString(), "slot 4999");
    // With the same moves but a proposed state, the text gives the total and ignores which of them
    // are done.
    const auto proposed =
        presenter.card(QVariantMap{{"state", "proposed"}, {"moves", many}}, {}, true, "en", "#fff");
    EXPECT_EQ(proposed.value("countText").toString(), "5000 moves");
}

using ScriptedEngine = testing::ScriptedDictationEngine;

// A microphone button wired to a real controller, with a simulated desktop and permissions and
// with scripted engines in place of speech recognition. messageText plays the composer's box: a
// click hands it in, and the transcript signal writes it back.
struct DictationFixture : ::testing::Test {
    DictationFixture() {
        testing::QuickRenderHarness::ensureApplication();
        authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Authorized);
        authorization.setStatus(MediaAuthorizationKind::SpeechRecognition,
                                MediaAuthorizationStatus::Authorized);
        // Lets the provider finish any work it has begun before the controller receives it, so the
        // tests start from a settled vocabulary.
        vocabulary->waitUntilIdle();
        controller = std::make_unique<DictationController>(
            DictationController::Environment{main,
                                             desktop,
                                             authorization,
                                             true,
                                             [this](DictationController::EngineKind) {
                                                 // Each call adds a new engine, whatever kind is
                                                 // asked for, so engines[0] belongs to the first
                                                 // dictation and engines[1] to the second. The shared
                                                 // pointer kept here lets a test go on driving an
                                                 // engine after the controller has let go of it.
                                                 engines.push_back(std::make_shared<ScriptedEngine>());
                                                 return engines.back();
                                             },
                                             {}},
            vocabulary);
        model = std::make_unique<DictationButtonModel>(*controller);
        // The signal carries the whole new contents of the box, typed text included, so it
        // replaces messageText instead of being appended.
        QObject::connect(model.get(), &DictationButtonModel::transcriptArrived,
                         [this](const QString& text) { messageText = text; });
    }
    // The click posts its start to the main executor. Draining right away runs it, so that a test
    // finds the engine in place when this returns.
    void click() {
        model->click(messageText);
        main.drain();
    }

    // The order of the members matters. The clock comes before the executor and the desktop built
    // on it, and the controller and the model come after all they refer to, so destruction in
    // reverse order takes the model first, then the controller.
    sim::VirtualClock clock;
    sim::QueuedMainExecutor main{clock};
    sim::SimDesktop desktop{clock};
    sim::SimMediaAuthorization authorization;
    // Both word sources are empty, so the results do not depend on any vocabulary.
    std::shared_ptr<SpeechVocabularyProvider> vocabulary = std::make_shared<SpeechVocabularyProvider>(
        [] { return std::vector<std::string>{}; }, [] { return std::vector<std::string>{}; });
    std::vector<std::shared_ptr<ScriptedEngine>> engines;
    std::unique_ptr<DictationController> controller;
    std::unique_ptr<DictationButtonModel> model;
    QString messageText;
};

// A blank goes in between unless the box is empty or already ends in one. A newline does not count
// as a blank, which is why the last case has one at the start of the new line.
TEST(DictationButtonModelMerge, KeepsTheTypedTextWithAtMostOneBlank) {
    EXPECT_EQ(DictationButtonModel::merged("", "make it"), "make it");
    EXPECT_EQ(DictationButtonModel::merged("bass", "louder"), "bass louder");
    EXPECT_EQ(DictationButtonModel::merged("bass ", "louder"), "bass louder");
    EXPECT_EQ(DictationButtonModel::merged("bass\n", "louder"), "bass\n louder");
}

// Follows one dictation from the click to the transcript that arrives after the stop.
TEST_F(DictationFixture, PartialTranscriptsReplaceEachOtherAndTheFinalOneLandsAfterStop) {
    messageText = "the bass";
    click();
    EXPECT_EQ(model->status(), "starting");
    // The button already counts as active while it starts, so its help text offers to stop before
    // any sound is captured.
    EXPECT_TRUE(model->active());
    EXPECT_EQ(model->helpText(), "Stop dictating");
    engines[0]->captureStarted();
    EXPECT_EQ(model->status(), "recording");
    engines[0]->transcript("make it");
    // Each transcript is merged with the text the box held at the click, not with what it holds
    // now. Otherwise this one would give "the bass make it make it louder".
    engines[0]->transcript("make it louder");
    EXPECT_EQ(messageText, "the bass make it louder");
    click();  // stop
    EXPECT_EQ(engines[0]->stops, 1);
    EXPECT_EQ(model->status(), "idle");
    // The status is already idle here, yet the dictation that was stopped may still deliver its
    // final text. The next test shows what ends that right.
    engines[0]->transcript("make it louder now");
    EXPECT_EQ(messageText, "the bass make it louder now");
}

// Covers both moments at which a message can be sent: between the stop and the final transcript,
// and in the middle of a recording.
TEST_F(DictationFixture, NothingOfADictationReachesTheBoxAfterTheMessageWasSent) {
    click();
    engines[0]->captureStarted();
    engines[0]->transcript("turn it up");
    // Stopped, then sent before the final transcript arrived: the final text must not refill the box.
    click();
    // Nothing is being recorded any more, so the status would not tell this apart from an idle
    // button. The call must still cut off the late transcript of the stopped dictation.
    model->cancelForSend();
    messageText.clear();
    engines[0]->transcript("turn it up please");
    EXPECT_EQ(messageText, "");

    // Sending while recording cancels the dictation.
    click();
    // The send did not disable the button: the click above began a second dictation with its own
    // engine.
    engines[1]->captureStarted();
    model->cancelForSend();
    EXPECT_EQ(engines[1]->cancels, 1);
    EXPECT_EQ(model->status(), "idle");
}

TEST_F(DictationFixture, ABlockedMicrophoneNamesItselfAndTheNextClickOpensItsSettings) {
    // Replaces the permission the fixture granted. The model was built before, so the status has
    // to be looked up at the click.
    authorization.setStatus(MediaAuthorizationKind::Microphone, MediaAuthorizationStatus::Denied);
    click();
    EXPECT_EQ(model->status(), "blocked");
    EXPECT_EQ(model->blockedPane(), "microphone");
    EXPECT_EQ(model->helpText(), "Microphone access is off. Click to open System Settings");
    // The second click does not try to dictate again. It leaves the blocked state, and the help
    // text is back to the one for an idle button.
    click();
    EXPECT_EQ(model->status(), "idle");
    EXPECT_EQ(model->helpText(), "Dictate your message (transcribed on this Mac)");
}

// Memory that runs out at any allocation of a click, or of the start it posts, never ends the
// application nor leaves the button on "starting" without an engine; the next click dictates.
TEST_F(DictationFixture, AClickShortOfMemoryStartsOrEndsAsFailedAndTheNextClickDictates) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    std::size_t failedClicks = 0;
    // Fails the first allocation of a click, then the second, and so on. The loop ends with the
    // first click that is through before its nth allocation, because by then each earlier one has
    // had its turn.
    for (std::size_t n = 1;; ++n) {
        const auto failedBefore = testing::nthAllocationsFailed();
        const std::size_t enginesBefore = engines.size();
        testing::failNthAllocationOnThisThread(n);
        // click also drains the executor, so the start that was posted runs under the same armed
        // failure as the click itself.
        EXPECT_NO_THROW(click()) << n;
        // Disarms the failure, so that the checks and the recovery click below have memory again.
        testing::failNthAllocationOnThisThread(0);
        // The counter tells whether the failure really struck. The status alone cannot, since a
        // click may lose an allocation and start all the same.
        const bool failed = testing::nthAllocationsFailed() != failedBefore;
        if (model->status() == "starting") {
            // The start went on: it has its engine.
            ASSERT_EQ(engines.size(), enginesBefore + 1) << n;
            engines.back()->captureStarted();
            ASSERT_EQ(model->status(), "recording") << n;
        } else {
            ASSERT_EQ(model->status(), "idle") << n;
            // An idle button is acceptable only if an allocation did fail. Without one, the click
            // must have started.
            ASSERT_TRUE(failed) << n;
            ++failedClicks;
            // Whatever engine the failed start made was given up.
            if (engines.size() > enginesBefore) {
                EXPECT_EQ(engines.back()->cancels, 1) << n;
            }
            // The recovery click runs with memory available and must get as far as "starting",
            // whatever the failed one left behind.
            click();
            ASSERT_EQ(model->status(), "starting") << n;
            engines.back()->captureStarted();
        }
        // Both branches arrive here recording, so this one click stops the dictation and gives the
        // next round an idle button.
        click();  // stop
        ASSERT_EQ(model->status(), "idle") << n;
        if (!failed) break;
    }
    // Shows that the failures really reached into the click. A hook that never fired would end the
    // loop in its first round.
    EXPECT_GT(failedClicks, 5u);
}

// A stop click with memory running out at any of its allocations: the button is told the state the
// controller ends in (never left drawn "recording" over an idle controller), and the next click
// starts a dictation from there.
TEST_F(DictationFixture, AStopClickShortOfMemoryIsToldAndTheNextClickDictates) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    QString drawn;
    // drawn follows the status only when the model announces a change, just as a view does. A
    // change of state without its signal leaves it out of date.
    QObject::connect(model.get(), &DictationButtonModel::changed, [&] { drawn = model->status(); });
    std::size_t failures = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        // A stop that failed in the previous round may have left the button in another state than
        // idle. One more click, with memory available, must bring it back.
        if (model->status() != "idle") click();
        ASSERT_EQ(model->status(), "idle");
        // The start runs unarmed, so that a failure below can only come from the stop.
        click();
        engines.back()->captureStarted();
        ASSERT_EQ(drawn, "recording");
        const auto failedBefore = testing::nthAllocationsFailed();
        testing::failNthAllocationOnThisThread(n);
        EXPECT_NO_THROW(click());
        testing::failNthAllocationOnThisThread(0);
        // Either outcome of the stop is accepted, still recording or idle, as long as the last
        // state announced is the one the model is in.
        EXPECT_EQ(drawn, model->status());
        if (testing::nthAllocationsFailed() == failedBefore) break;
        ++failures;
    }
    EXPECT_GT(failures, 0u);
    if (model->status() != "idle") click();
    click();
    EXPECT_EQ(model->status(), "starting");
}

// A path is absorbed when the text added between before and after is, apart from surrounding white
// space, one absolute path or local file address of an image.
TEST(ComposerFileReaderTest, OnlyAnInsertedWholeImagePathIsAbsorbed) {
    struct Case {
        QString before;
        QString after;
        std::optional<QString> path;
    };
    // In the first case the box grew by "/tmp/shot.png", so only that part is looked at. Typing
    // the final "g" of a path adds one letter, which is no path, so a path typed by hand stays
    // text. A shorter after has nothing inserted. File addresses are percent-decoded and may name
    // localhost in any case, but no other host.
    const Case cases[] = {
        {"look at ", "look at /tmp/shot.png", QString("/tmp/shot.png")},
        {"", "  /tmp/Shot.JPG\n", QString("/tmp/Shot.JPG")},
        {"", "file:///tmp/my%20shot.png", QString("/tmp/my shot.png")},
        {"", "file://server/share/shot.png", std::nullopt},
        {"", "file://localhost/home/me/a.png", QString("/home/me/a.png")},
        {"", "file://LOCALHOST/home/me/a.png", QString("/home/me/a.png")},
        // Any type the type database takes for an image, not only the common ones.
        {"", "/home/me/logo.svg", QString("/home/me/logo.svg")},
        {"", "/home/me/cover.psd", QString("/home/me/cover.psd")},
        {"", "/home/me/raw.dng", QString("/home/me/raw.dng")},
        {"", "/home/me/photo.avif", QString("/home/me/photo.avif")},
        {"", "/home/me/notes.txt", std::nullopt},
        {"", "/home/me/take.wav", std::nullopt},
        {"", "/home/me/noextension", std::nullopt},
        {"", "see /tmp/shot.png", std::nullopt},
        {"/tmp/shot.pn", "/tmp/shot.png", std::nullopt},
        {"", "/tmp/notes.pdf", std::nullopt},
        {"", "relative/shot.png", std::nullopt},
        {"abc", "ab", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerFileReader::pastedImagePath(c.before, c.after), c.path) << c.after.toStdString();
}

// First tests the blocking read by itself, with its size limit as a parameter, and then the reader
// that runs it for dropped files.
TEST(ComposerFileReaderTest, ReadsOnlyRegularFilesUnderTheCapOffTheGuiThread) {
    testing::QuickRenderHarness::ensureApplication();
    QTemporaryDir dir;
    const QString image = dir.filePath("drop.PNG");
    {
        // The file is closed at the end of this scope, so its 9 bytes are on disk before anything
        // reads them. They fit the cap of 100 and exceed the cap of 4 used below.
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\x89PNG fake");
    }
    const QString fifo = dir.filePath("pipe.png");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_TRUE(ComposerFileReader::readRegularFile(image, 100).has_value());
    EXPECT_FALSE(ComposerFileReader::readRegularFile(image, 4).has_value());
    EXPECT_FALSE(ComposerFileReader::readRegularFile(fifo, 100).has_value());
    // A device that never runs out: reading until the end would not finish, and its reported size
    // says nothing about what it delivers.
    EXPECT_FALSE(ComposerFileReader::readRegularFile("/dev/zero", 100).has_value());
    EXPECT_FALSE(ComposerFileReader::readRegularFile(dir.path(), 100).has_value());
    EXPECT_FALSE(ComposerFileReader::readRegularFile(dir.filePath("missing.png"), 100).has_value());

    ComposerFileReader reader;
    std::vector<std::pair<QByteArray, QString>> received;
    bool onGuiThread = true;
    QObject::connect(
        &reader, &ComposerFileReader::imageRead, [&](const QByteArray& data, const QString& ext) {
            // Combined with the earlier value, so that a single delivery on another thread is
            // remembered.
            onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            received.emplace_back(data, ext);
        });
    reader.readDroppedUrl(QUrl::fromLocalFile(fifo));  // refused, and never blocks on the pipe
    // No web client is installed in this test, and the count below shows that nothing comes of the
    // address.
    reader.readDroppedUrl(QUrl("https://example.com/x.png"));
    reader.readDroppedUrl(QUrl::fromLocalFile(image));
    QElapsedTimer timer;
    timer.start();
    // The result reaches this thread through its event loop, so waiting has to process events.
    // Sleeping would never see it. The 30 seconds only bound a failing run.
    while (received.empty() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass gives an unwanted second delivery the chance to show up before the count is
    // checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1u);
    // The file is named drop.PNG: the extension is handed on in lower case.
    EXPECT_EQ(received[0].second, "png");
    EXPECT_EQ(received[0].first, QByteArray("\x89PNG fake"));
    EXPECT_TRUE(onGuiThread);
}

// A web address dropped on the composer is fetched off the GUI thread and its whole contents handed
// on with the extension of its path; a reply over the cap is refused with the reason, and one that
// fails attaches nothing and says nothing.
TEST(ComposerFileReaderTest, ADroppedWebAddressIsFetchedWholeUnderTheCap) {
    testing::QuickRenderHarness::ensureApplication();
    // 300,009 bytes, far more than one network read usually brings, so handing on just the first
    // part would be noticed.
    const std::string picture = std::string("\xff\xd8\xff JPEG ") + std::string(300000, 'x');
    // Atomic because this thread sets it while the held reply polls it. It is declared before the
    // server, whose handler refers to it, and so outlives it.
    std::atomic<bool> release{false};
    sim::StandInServer server([&](const sim::RecordedRequest& r) {
        if (r.path == "/img/photo.JPG")
            return sim::ScriptedReply::raw(200, picture, "image/jpeg")
                .heldUntil([&] { return release.load(); }, std::chrono::seconds(30));
        // Ten bytes over the cap, which is also more than the client below accepts.
        if (r.path == "/big")
            return sim::ScriptedReply::raw(200, std::string(ComposerFileReader::kMaxFileBytes + 10, 'b'),
                                           "image/png");
        return sim::ScriptedReply::raw(404, "missing");
    });
    // The client takes one byte more than the cap, so a file of exactly the permitted size still
    // fits and the limit is not reached too early.
    CurlHttpClient client(static_cast<std::size_t>(ComposerFileReader::kMaxFileBytes) + 1);
    // The reader class keeps a pointer to this local client for all its instances, so it has to be
    // taken out again before the client is destroyed.
    ComposerFileReader::setWebClient(&client);

    ComposerFileReader reader;
    std::vector<std::pair<QByteArray, QString>> received;
    QStringList refused;
    QObject::connect(&reader, &ComposerFileReader::imageRead,
                     [&](const QByteArray& data, const QString& ext) { received.emplace_back(data, ext); });
    QObject::connect(&reader, &ComposerFileReader::imageRefused, [&](const QString& why) { refused << why; });
    const QString base = QString::fromStdString(server.baseURL());
    // The held reply does not hold the caller: the fetch runs elsewhere.
    reader.readDroppedUrl(QUrl(base + "/img/photo.JPG"));
    reader.readDroppedUrl(QUrl(base + "/missing.png"));
    reader.readDroppedUrl(QUrl(base + "/big"));
    // Processes events until done holds or 30 seconds have passed. It asks done once more at the
    // end, so a timeout comes back as false.
    auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    // The refusal of the last address arrives while the reply to the first is still held, so one
    // slow server does not keep the other fetches waiting.
    ASSERT_TRUE(waitFor([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused, QStringList{ComposerFileReader::tooLargeReason()});
    EXPECT_TRUE(received.empty()) << "delivered before the server answered";
    release = true;
    ASSERT_TRUE(waitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received[0].first, QByteArray::fromStdString(picture));
    EXPECT_EQ(received[0].second, "jpg");
    ComposerFileReader::setWebClient(nullptr);  // waits for the fetches under way
    // The fetches have ended by now, but what they posted to this thread may still be queued. Only
    // after this pass are the two counts below final.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 1u) << "the missing address attached something";
    // Still just the one for the oversized reply: the 404 gave no reason to the user.
    EXPECT_EQ(refused.size(), 1);
}

// A fetch whose client throws (memory ran out, say) attaches nothing and says nothing, and replacing
// the web client does not wait on it.
TEST(ComposerFileReaderTest, AFetchThatThrowsAttachesNothingAndHoldsNothingUp) {
    testing::QuickRenderHarness::ensureApplication();
    CurlHttpClient curl;
    // Wraps the real client, but the hook below throws before any request could go out, so the
    // address is never contacted.
    testing::HookedHttpClient client(curl);
    std::atomic<int> asked{0};
    client.setHook([&](const HttpRequest&) -> std::optional<HttpResult> {
        // Counted before the throw, so the test can tell that the fetch ran and failed from one
        // that has not begun.
        ++asked;
        throw std::bad_alloc();
    });
    ComposerFileReader::setWebClient(&client);
    ComposerFileReader reader;
    int received = 0;
    QStringList refused;
    QObject::connect(&reader, &ComposerFileReader::imageRead,
                     [&](const QByteArray&, const QString&) { ++received; });
    QObject::connect(&reader, &ComposerFileReader::imageRefused, [&](const QString& why) { refused << why; });
    reader.readDroppedUrl(QUrl("https://example.test/x.png"));
    QElapsedTimer timer;
    timer.start();
    while (asked.load() == 0 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Exactly one: the failed fetch is not tried again.
    ASSERT_EQ(asked.load(), 1);
    ComposerFileReader::setWebClient(nullptr);  // returns once the fetch is done
    // Delivers whatever the fetch might have posted, so that the two checks below would see it.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(refused.isEmpty());
}

// A dropped web address that answers with a redirect is followed to the picture, to this or another
// http or https server, for up to five redirects; a longer chain or a redirect to another scheme
// attaches nothing, and a picture over the cap at the end of a redirect is refused as any other.
TEST(ComposerFileReaderTest, ADroppedWebAddressFollowsRedirectsToThePicture) {
    testing::QuickRenderHarness::ensureApplication();
    const std::string picture = "\x89PNG moved";
    // A second server with its own base address, so that a redirect can lead away from the first.
    // It is declared before the other one, whose handler asks for its address.
    sim::StandInServer elsewhere([&](const sim::RecordedRequest& r) {
        if (r.path == "/huge.png")
            return sim::ScriptedReply::raw(200, std::string(ComposerFileReader::kMaxFileBytes + 10, 'b'),
                                           "image/png");
        return r.path == "/d.png" ? sim::ScriptedReply::raw(200, picture, "image/png")
                                  : sim::ScriptedReply::raw(404, "missing");
    });
    // The target may be a bare path, to be resolved against the address that answered, or a
    // complete address. The cases use both.
    auto redirect = [](int status, const std::string& to) {
        sim::ScriptedReply reply = sim::ScriptedReply::raw(status, "");
        reply.headers["Location"] = to;
        return reply;
    };
    std::atomic<int> hopsToTheEnd{0};
    sim::StandInServer server([&](const sim::RecordedRequest& r) {
        // Counted here, at the server, because a chain given up one step too late would look the
        // same to the reader: nothing attached.
        if (r.path == "/hop/7.png") ++hopsToTheEnd;
        if (r.path == "/a.png") return redirect(302, "/b.png");
        // Has to come before the general rule for /hop/ below, which would otherwise send number 7
        // on to 8 and so forth without end.
        if (r.path == "/b.png" || r.path == "/hop/7.png")
            return sim::ScriptedReply::raw(200, picture, "image/png");
        if (r.path == "/c.png") return redirect(301, elsewhere.baseURL() + "/d.png");
        if (r.path == "/ftp.png") return redirect(302, "ftp://127.0.0.1/b.png");
        if (r.path == "/e.png") return redirect(302, elsewhere.baseURL() + "/huge.png");
        // /hop/N.png redirects to /hop/N+1.png up to the picture at /hop/7.png.
        if (r.path.starts_with("/hop/")) {
            // Skips the five characters of "/hop/", and stoi stops at the dot, so "/hop/2.png"
            // gives 2.
            const int n = std::stoi(r.path.substr(5));
            // Odd steps answer 302 and even ones 303, so a single chain mixes both kinds of
            // redirect.
            return redirect(n % 2 ? 302 : 303, "/hop/" + std::to_string(n + 1) + ".png");
        }
        return sim::ScriptedReply::raw(404, "missing");
    });
    CurlHttpClient client(static_cast<std::size_t>(ComposerFileReader::kMaxFileBytes) + 1);
    ComposerFileReader::setWebClient(&client);
    // Takes the client out on any way out of the test, a failed ASSERT included. It is declared
    // after the client and therefore runs before the client is destroyed.
    struct Uninstall {
        ~Uninstall() { ComposerFileReader::setWebClient(nullptr); }
    } uninstall;
    // dropped means that nothing is attached and nothing said, refused that nothing is attached
    // but the reason is given.
    enum class Outcome { attached, dropped, refused };
    struct Case {
        const char* path;
        Outcome outcome;
    };
    // From /hop/2.png the steps to 3, 4, 5, 6 and 7 make exactly five redirects. Starting at 1
    // needs a sixth, so that chain is given up.
    for (const auto& c : std::vector<Case>{
             {"/a.png", Outcome::attached},
             {"/c.png", Outcome::attached},
             {"/hop/2.png", Outcome::attached},  // five redirects
             {"/hop/1.png", Outcome::dropped},
             {"/ftp.png", Outcome::dropped},
             {"/e.png", Outcome::refused},
         }) {
        SCOPED_TRACE(c.path);
        // A fresh reader for each case, so nothing received or refused carries over from the one
        // before.
        ComposerFileReader reader;
        std::vector<std::pair<QByteArray, QString>> received;
        QObject::connect(
            &reader, &ComposerFileReader::imageRead,
            [&](const QByteArray& data, const QString& ext) { received.emplace_back(data, ext); });
        QStringList refused;
        QObject::connect(&reader, &ComposerFileReader::imageRefused,
                         [&](const QString& why) { refused << why; });
        reader.readDroppedUrl(QUrl(QString::fromStdString(server.baseURL() + c.path)));
        // The fetch runs on the pool and hands its outcome to this thread before it ends.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        // The pool is finished, but its outcome is still an event waiting for this thread.
        QCoreApplication::processEvents();
        if (c.outcome == Outcome::attached) {
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0].first, QByteArray::fromStdString(picture));
            EXPECT_EQ(received[0].second, "png");
        } else {
            EXPECT_TRUE(received.empty());
        }
        // Compared in every case, so a chain that was given up must also stay silent, and a
        // picture that was attached must not come with a reason.
        EXPECT_EQ(refused, c.outcome == Outcome::refused ? QStringList{ComposerFileReader::tooLargeReason()}
                                                         : QStringList{});
    }
    EXPECT_EQ(hopsToTheEnd.load(), 1) << "only the chain of five reached its end";
}

}  // namespace
}  // namespace velmora
