#pragma once

#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariantList>
#include <optional>

namespace velmora {

// The how-it-works tutorial's state: which of its four pages is shown, whether its Next button
// works yet (in the paced showing every visit of a page holds it for four seconds), and whether the
// windows were arranged from its last page. The view makes one per showing, so a new showing starts
// afresh; it runs the hold's timer and reports each hold's end here, where only the newest counts.
class HowItWorksTutorial : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paced READ paced WRITE setPaced NOTIFY pacedChanged)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int pageCount READ pageCount CONSTANT)
    Q_PROPERTY(QString pageName READ pageName NOTIFY pageChanged)
    Q_PROPERTY(QString title READ title NOTIFY pageChanged)
    Q_PROPERTY(QString body READ body NOTIFY pageChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY pageChanged)
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY pageChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY pageChanged)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY unlockedChanged)
    Q_PROPERTY(int holdRun READ holdRun NOTIFY holdStarted)
    Q_PROPERTY(int holdMilliseconds READ holdMilliseconds CONSTANT)
    Q_PROPERTY(bool arranged READ arranged NOTIFY arrangedChanged)

  public:
    enum class Page { askOneTrack, onTheTrack, yourHands, sideBySide };
    static constexpr int kPageCount = 4;
    static constexpr int kHoldMilliseconds = 4000;

    static std::optional<Page> pageFromRaw(int raw);
    static const char* caseName(Page page);
    static const char* pageTitle(Page page);
    static const char* pageBody(Page page);

    explicit HowItWorksTutorial(QObject* parent = nullptr);

    bool paced() const { return paced_; }
    void setPaced(bool paced);
    Page currentPage() const { return page_; }
    int page() const { return static_cast<int>(page_); }
    int pageCount() const { return kPageCount; }
    QString pageName() const { return shownText(caseName(page_)); }
    QString title() const { return shownText(pageTitle(page_)); }
    QString body() const { return shownText(pageBody(page_)); }
    QString badge() const;
    QString primaryTitle() const;
    bool canGoBack() const { return page_ != Page::askOneTrack; }
    bool unlocked() const { return unlocked_; }
    int holdRun() const { return holdRun_; }
    int holdMilliseconds() const { return kHoldMilliseconds; }
    bool arranged() const { return arranged_; }

    // The view came on screen: the first page's hold begins.
    Q_INVOKABLE void appeared();
    // Moves by `step` pages; a move past the first or last page does nothing.
    Q_INVOKABLE void go(int step);
    Q_INVOKABLE void back() { go(-1); }
    // The primary button: Next, or on the last page "Start mixing", which ends the tutorial.
    Q_INVOKABLE void primary();
    // The view's timer for hold `run` ran out; a hold that a page change replaced unlocks nothing.
    Q_INVOKABLE void holdFinished(int run);
    // The last page's arrange button: works once per showing.
    Q_INVOKABLE void arrange();

    // The bundled picture's address for the view, or "" when the application has none by that name
    // (the view then draws the placeholder).
    Q_INVOKABLE static QString pictureSource(const QString& name);
    // A callout arrow's two head strokes, each from the tip back towards the tail: the end points
    // [x1, y1, x2, y2], 9 points long at 0.45 rad either side of the shaft.
    Q_INVOKABLE static QVariantList arrowHead(QPointF from, QPointF to);

  signals:
    void pacedChanged();
    void pageChanged();
    void unlockedChanged();
    void holdStarted();
    void arrangedChanged();
    void done();
    void arrangeRequested();

  private:
    // Runs a press so that nothing it throws goes further; a press that throws is taken back.
    template <class Work>
    void pressContained(const char* failed, Work&& work);
    void move(int step);
    // A page's text for the view; an empty one when it cannot be made.
    static QString shownText(const char* text);
    static QString pictureSourceUnguarded(const QString& name);
    static QVariantList arrowHeadUnguarded(QPointF from, QPointF to);
    void startHold();
    void setUnlocked(bool unlocked);

    bool paced_ = true;
    Page page_ = Page::askOneTrack;
    bool unlocked_ = false;
    int holdRun_ = 0;
    bool arranged_ = false;
};

}  // namespace velmora
