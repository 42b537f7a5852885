/*
 * Simulates a desktop in memory: processes and activation, the window list and window pixels,
 * keyboard taps, mouse delivery and overlay windows. One recursive mutex guards the shared state;
 * the code copies what it needs under it and lets it go before it calls observers, taps or an
 * application's event handler. Keys pass the enabled taps and then go to a target process, while
 * mouse events are placed by position, overlays first and windows next. Each outcome goes into the
 * event log. Deferred work that uses the desktop carries a weak reference to alive_ and does
 * nothing once that has expired.
 */
#include "sim/desktop/SimDesktop.hpp"

#include <algorithm>

namespace velmora::sim {

// The handle its creator keeps for one entry in the tap list. It finds the entry by id each time,
// because adding or removing other taps shifts the vector's elements.
class SimDesktop::Tap final : public KeyboardTap {
  public:
    Tap(std::weak_ptr<std::vector<TapEntry>> taps, std::recursive_mutex& mutex, std::uint64_t id)
        : taps_(std::move(taps)), mutex_(mutex), id_(id) {}
    // Destroying the handle is what removes the tap. A timeout notice still queued for it then
    // finds no entry and is dropped.
    ~Tap() override {
        std::lock_guard lock(mutex_);
        if (auto t = taps_.lock())
            t->erase(std::remove_if(t->begin(), t->end(), [&](const TapEntry& e) { return e.id == id_; }),
                     t->end());
    }
    void setEnabled(bool enabled) override {
        std::lock_guard lock(mutex_);
        if (auto t = taps_.lock())
            for (auto& e : *t)
                if (e.id == id_) e.enabled = enabled;
    }
    bool isEnabled() const override {
        std::lock_guard lock(mutex_);
        if (auto t = taps_.lock())
            for (auto& e : *t)
                if (e.id == id_) return e.enabled;
        // An entry or list that is gone reads as disabled.
        return false;
    }

  private:
    std::weak_ptr<std::vector<TapEntry>> taps_;
    std::recursive_mutex& mutex_;
    std::uint64_t id_;
};

// Starts with one main display. Its visible frame is 25 points shorter than the full one, and as
// screen coordinates start at the bottom left, the missing strip is at the top.
SimDesktop::SimDesktop(VirtualClock& clock, MainExecutor* main) : clock_(clock), main_(main) {
    ScreenInfo primary;
    primary.frame = makeRect(0, 0, 1920, 1080);
    primary.visibleFrame = makeRect(0, 0, 1920, 1055);
    primary.isMain = true;
    screens_.push_back(primary);
}

// --- processes ------------------------------------------------------------------------------------

void SimDesktop::addProcess(SimProcess process) {
    RunningApplication launched;
    {
        std::lock_guard lock(mutex_);
        // Described before the next step moves the process away and leaves nothing reliable to
        // read.
        launched = describe(process);
        processes_.push_back(std::move(process));
    }
    // Told after the lock is released, so a handler that waits for another thread does not keep
    // that thread out of the desktop.
    notifyLifecycle(launched);
}

// Passes over ids that were taken by processes added with a pid of their own: with 500 and 501 in
// use and the counter at 500, it returns 502. The counter moves on each time, so two calls do not
// return the same id even if the first is not used yet.
Pid SimDesktop::newPid() {
    std::lock_guard lock(mutex_);
    for (;;) {
        const Pid pid = nextPid_++;
        const bool taken = std::any_of(processes_.begin(), processes_.end(),
                                       [&](const SimProcess& p) { return p.pid == pid; });
        if (!taken) return pid;
    }
}

// The description is made before the entry is erased, as observers need it afterwards. If the
// frontmost process ends, no other takes its place and no activation is reported. An unknown pid
// changes nothing and notifies nobody.
void SimDesktop::removeProcess(Pid pid) {
    std::optional<RunningApplication> ended;
    {
        std::lock_guard lock(mutex_);
        for (const auto& p : processes_)
            if (p.pid == pid) ended = describe(p);
        if (ended) ended->terminated = true;  // observers learn that it quit
        processes_.remove_if([&](const SimProcess& p) { return p.pid == pid; });
        if (frontmost_ == pid) frontmost_.reset();
    }
    if (ended) notifyLifecycle(*ended);
}

// Works on a copy of the handlers, so one of them may subscribe or unsubscribe while the loop
// runs. Off the main thread the delivery is posted and may happen after this returns; on it, or
// without an executor, it happens at once.
void SimDesktop::notifyLifecycle(const RunningApplication& app) {
    std::vector<ActivationHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, h] : *lifecycleObservers_) handlers.push_back(h);
    }
    if (handlers.empty()) return;
    auto deliver = [handlers, app] {
        for (const auto& h : handlers) h(app);
    };
    if (main_ && !main_->isMainThread()) {
        main_->post(deliver);
    } else {
        deliver();
    }
}

// The lock covers the search only, not the use of the pointer. Other processes may come and go
// without moving this one in the list, but removeProcess() for the same pid leaves the pointer
// dangling.
SimProcess* SimDesktop::process(Pid pid) {
    std::lock_guard lock(mutex_);
    for (auto& p : processes_)
        if (p.pid == pid) return &p;
    return nullptr;
}

void SimDesktop::setBundleInfo(Pid pid, const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    for (auto& p : processes_)
        if (p.pid == pid) p.bundleInfo[key] = value;
}

void SimDesktop::setFrontmost(std::optional<Pid> pid) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same process again reports nothing, so observers hear of changes only.
        if (frontmost_ == pid) return;
        frontmost_ = pid;
    }
    // Clearing the frontmost process is silent. A pid that is not in the list is stored all the
    // same, but notifyActivation() then finds nothing to report.
    if (pid) notifyActivation(*pid);
}

std::optional<Pid> SimDesktop::frontmostPid() const {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

RunningApplication SimDesktop::describe(const SimProcess& p) {
    RunningApplication a;
    a.pid = p.pid;
    a.bundleIdentifier = p.bundleIdentifier;
    a.localizedName = p.name;
    a.bundlePath = p.bundlePath;
    a.activationPolicy = p.activationPolicy;
    a.hidden = p.hidden;
    a.terminated = p.terminated;
    return a;
}

void SimDesktop::notifyActivation(Pid pid) {
    RunningApplication app;
    SimApplication* simApp = nullptr;
    std::vector<ActivationHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(processes_.begin(), processes_.end(),
                               [&](const SimProcess& p) { return p.pid == pid; });
        if (it == processes_.end()) return;
        app = describe(*it);
        simApp = it->app;
        for (auto& [id, h] : *observers_) handlers.push_back(h);
    }
    // The application reacts first, on the calling thread, so observers that run afterwards see
    // the state it has after coming forward.
    if (simApp) simApp->didBecomeActive();
    auto deliver = [handlers, app] {
        for (const auto& h : handlers) h(app);
    };
    if (main_ && !main_->isMainThread()) {
        main_->post(deliver);
    } else {
        deliver();
    }
}

// --- knobs and records ----------------------------------------------------------------------------

void SimDesktop::setWindowListReadable(bool readable) {
    std::lock_guard lock(mutex_);
    windowListReadable_ = readable;
}

void SimDesktop::setScreens(std::vector<ScreenInfo> screens) {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

void SimDesktop::setTapCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    tapCreationFails_ = fails;
}

void SimDesktop::setSystemVersion(OperatingSystemVersion version) {
    std::lock_guard lock(mutex_);
    systemVersion_ = version;
}

std::optional<OperatingSystemVersion> SimDesktop::version() const {
    std::lock_guard lock(mutex_);
    return systemVersion_;
}

// A patch number of zero is left out: 14.2.0 reads "macOS 14.2" and 14.2.1 reads "macOS 14.2.1".
std::string SimDesktop::nameAndVersion() const {
    const auto v = *version();
    return "macOS " + std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion) +
           (v.patchVersion ? "." + std::to_string(v.patchVersion) : std::string());
}

// Counts for events held from now on. With a real clock, an event already waiting is also measured
// against the new value when its timer fires.
void SimDesktop::setTapTimeout(Clock::Duration timeout) {
    std::lock_guard lock(mutex_);
    tapTimeout_ = timeout;
}

// Switches the taps off at once and tells their callbacks on the main thread, which may be later.
// Only taps that were enabled get the notice, so a second call in a row sends none.
void SimDesktop::disableTaps(EventType reason) {
    std::vector<std::uint64_t> disabled;
    {
        std::lock_guard lock(mutex_);
        for (auto& t : *taps_)
            if (t.enabled) {
                t.enabled = false;
                disabled.push_back(t.id);
            }
    }
    std::weak_ptr<bool> alive = alive_;
    for (auto id : disabled) {
        // Carries the id and not the callback, so that a tap removed before the task runs is not
        // called any more.
        onMain([this, alive, id, reason] {
            if (!alive.lock()) return;
            Callback callback;
            {
                std::lock_guard lock(mutex_);
                for (const auto& t : *taps_)
                    if (t.id == id) callback = t.callback;
            }
            if (!callback) return;  // the tap was removed meanwhile
            InputEvent notice;
            notice.type = reason;
            // The answer is ignored, as the notice is no key that could be swallowed.
            callback(notice);
        });
    }
}

// Runs the task before returning when already on the main thread or without an executor, and posts
// it otherwise. Callers must cope with both, and must not hold the lock, because the task may call
// out.
void SimDesktop::onMain(MainExecutor::Task task) {
    if (main_ && !main_->isMainThread()) {
        main_->post(std::move(task));
    } else {
        task();
    }
}

void SimDesktop::addWindowServerEntry(WindowInfo entry) {
    std::lock_guard lock(mutex_);
    extraWindows_.push_back(std::move(entry));
}

void SimDesktop::clearWindowServerEntries() {
    std::lock_guard lock(mutex_);
    extraWindows_.clear();
}

std::vector<EventRecord> SimDesktop::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void SimDesktop::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<OverlayRecord> SimDesktop::overlays() const {
    std::lock_guard lock(mutex_);
    return overlays_;
}

std::vector<OverlayRecord> SimDesktop::openOverlays() const {
    std::lock_guard lock(mutex_);
    std::vector<OverlayRecord> out;
    for (const auto& o : overlays_)
        if (o.open) out.push_back(o);
    return out;
}

std::vector<std::string> SimDesktop::openedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<std::string> SimDesktop::openedFiles() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::vector<std::string> SimDesktop::scriptsRun() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::uint64_t SimDesktop::activationRequests() const {
    std::lock_guard lock(mutex_);
    return activationRequests_;
}

// The log of what became of each event, in the order the outcomes were settled.
void SimDesktop::record(EventSource source, Pid target, const InputEvent& event, EventDisposition d) {
    std::lock_guard lock(mutex_);
    events_.push_back({source, target, event, d});
    // Trims only at more than twice the limit, so that not every new event shifts the whole log.
    // With a limit of 100 it grows to 200, and the 201st entry cuts it back to the newest 100.
    if (keptEvents_ && events_.size() > 2 * *keptEvents_)
        events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(*keptEvents_));
}

// Takes effect with the next recorded event. Until a trim comes, events() can return up to twice
// this number.
void SimDesktop::keepNewestEvents(std::size_t count) {
    std::lock_guard lock(mutex_);
    keptEvents_ = count;
}

// --- Workspace -----------------------------------------------------------------------------------

std::vector<RunningApplication> SimDesktop::runningApplications() {
    std::lock_guard lock(mutex_);
    std::vector<RunningApplication> out;
    for (const auto& p : processes_) out.push_back(describe(p));
    return out;
}

std::optional<RunningApplication> SimDesktop::frontmostApplication() {
    std::lock_guard lock(mutex_);
    if (!frontmost_) return std::nullopt;
    for (const auto& p : processes_)
        if (p.pid == *frontmost_) return describe(p);
    // The stored pid may belong to no listed process; frontmostPid() would still return it.
    return std::nullopt;
}

void SimDesktop::setCurrentProcess(std::optional<Pid> pid) {
    std::lock_guard lock(mutex_);
    currentProcess_ = pid;
}

std::optional<Pid> SimDesktop::currentProcessIdentifier() {
    std::lock_guard lock(mutex_);
    return currentProcess_;
}

// The result says whether the request was accepted, not that the process is in front already.
// Refused requests are counted too.
bool SimDesktop::activate(Pid pid) {
    Clock::Duration delay{};
    {
        std::lock_guard lock(mutex_);
        ++activationRequests_;
        auto it = std::find_if(processes_.begin(), processes_.end(),
                               [&](const SimProcess& p) { return p.pid == pid; });
        if (it == processes_.end() || !it->acceptsActivation) return false;
        // Accepted without another notification, since nothing changes.
        if (frontmost_ == pid) return true;
        // The application sets its own delay; a process without one gets the default timing.
        delay = it->app ? it->app->activationDelay() : SimTiming{}.activation;
    }
    if (delay <= Clock::Duration::zero()) {
        // Runs after the lock is released, because it calls the application and the observers.
        setFrontmost(pid);
        return true;
    }
    // The request is accepted now; the process comes forward when it gets there (unless it quit).
    std::weak_ptr<bool> alive = alive_;
    // Delayed requests do not cancel each other: if two are pending, the one whose timer fires
    // last ends up in front.
    clock_.scheduleAfter(delay, [this, alive, pid] {
        if (!alive.lock() || !process(pid)) return;
        setFrontmost(pid);
    });
    return true;
}

// Understands a single form of script, the one that activates an application by name, and answers
// false to anything else. The source is logged first, so refused scripts appear in scriptsRun() as
// well.
bool SimDesktop::runScript(const std::string& source) {
    std::optional<Pid> target;
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(source);
        const std::string prefix = "tell application \"";
        const std::string suffix = "\" to activate";
        // The length test keeps the two parts from sharing the quote. The text tell application "
        // to activate has 30 characters, and both parts match, but together they need 31; without
        // the test the name's length below would wrap around.
        if (source.rfind(prefix, 0) != 0 || source.size() < prefix.size() + suffix.size() ||
            source.compare(source.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        // For tell application "Logic Pro" to activate, 40 characters long, this takes 40 - 18 -
        // 13 = 9 characters from position 18: Logic Pro.
        std::string name = source.substr(prefix.size(), source.size() - prefix.size() - suffix.size());
        // When several processes share the name, the last one in the list is chosen.
        for (const auto& p : processes_)
            if (p.name == name) target = p.pid;
    }
    if (!target) return false;
    return activate(*target);
}

// Installing an identifier again replaces its entry in place, so there is at most one for each
// identifier and lookups need not choose.
void SimDesktop::installApplication(SimInstalledApplication application) {
    std::lock_guard lock(mutex_);
    for (auto& a : installed_)
        if (a.bundleIdentifier == application.bundleIdentifier) {
            a = std::move(application);
            return;
        }
    installed_.push_back(std::move(application));
}

void SimDesktop::uninstallApplication(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    std::erase_if(installed_, [&](const auto& a) { return a.bundleIdentifier == bundleIdentifier; });
}

// An installed bundle wins over a running one with the same identifier. A process without a path
// is passed over, so the answer is not an empty string taken from it.
std::optional<std::string> SimDesktop::applicationPath(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    for (const auto& a : installed_)
        if (a.bundleIdentifier == bundleIdentifier) return a.bundlePath;
    for (const auto& p : processes_)
        if (p.bundleIdentifier == bundleIdentifier && !p.bundlePath.empty()) return p.bundlePath;
    return std::nullopt;
}

std::optional<std::string> SimDesktop::bundleInfoString(const std::string& bundlePath,
                                                        const std::string& key) {
    std::lock_guard lock(mutex_);
    auto valueOf = [&](const std::map<std::string, std::string>& info) -> std::optional<std::string> {
        auto it = info.find(key);
        if (it == info.end()) return std::nullopt;
        return it->second;
    };
    // What runs is what the bundle says now; an installed bundle that does not run says the same.
    for (const auto& p : processes_)
        if (p.bundlePath == bundlePath) return valueOf(p.bundleInfo);
    // Reached only when no process runs from this path. A key that a running process lacks gives
    // no value and does not fall back to the installed entry.
    for (const auto& a : installed_)
        if (a.bundlePath == bundlePath) return valueOf(a.bundleInfo);
    return std::nullopt;
}

Subscription SimDesktop::observeActivation(ActivationHandler handler) {
    std::lock_guard lock(mutex_);
    auto id = nextObserverId_++;
    (*observers_)[id] = std::move(handler);
    std::weak_ptr<std::map<std::uint64_t, ActivationHandler>> weak = observers_;
    // The map is checked before mutex_ is touched, because the mutex belongs to the desktop and a
    // subscription may outlive it.
    return Subscription([this, weak, id] {
        if (auto o = weak.lock()) {
            std::lock_guard lock(mutex_);
            o->erase(id);
        }
    });
}

Subscription SimDesktop::observeLaunchAndTermination(ActivationHandler handler) {
    std::lock_guard lock(mutex_);
    // Both kinds of observer draw from one counter, but each id is erased only from the map it was
    // put in.
    auto id = nextObserverId_++;
    (*lifecycleObservers_)[id] = std::move(handler);
    std::weak_ptr<std::map<std::uint64_t, ActivationHandler>> weak = lifecycleObservers_;
    return Subscription([this, weak, id] {
        if (auto o = weak.lock()) {
            std::lock_guard lock(mutex_);
            o->erase(id);
        }
    });
}

bool SimDesktop::openURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return true;
}

bool SimDesktop::openFile(const std::string& path) {
    FileOpener opener;
    {
        std::lock_guard lock(mutex_);
        files_.push_back(path);
        // Copied so that the opener runs without the lock and may call back into the desktop or
        // wait for other threads. With no opener set, the path is just logged and the call still
        // succeeds.
        opener = fileOpener_;
    }
    if (opener) opener(path);
    return true;
}

void SimDesktop::setFileOpener(FileOpener opener) {
    std::lock_guard lock(mutex_);
    fileOpener_ = std::move(opener);
}

// --- WindowServer --------------------------------------------------------------------------------

std::optional<std::vector<WindowInfo>> SimDesktop::allWindows() {
    // The process list is copied under the desktop's lock and let go before any application is read:
    // an application changes its windows under its own lock and may then take the desktop's (a quit
    // ends its process), so holding both here in the other order could deadlock.
    struct Listed {
        Pid pid;
        std::string name;
        bool hidden;
        SimApplication* app;
    };
    // Front to back. Lookups by position take the first window that fits, so this order decides
    // who gets a click.
    std::vector<Listed> order;
    std::vector<WindowInfo> extra;
    {
        std::lock_guard lock(mutex_);
        // An unreadable list gives no value, which callers can tell from a list that is empty.
        if (!windowListReadable_) return std::nullopt;
        // The frontmost application's windows stand in front of the others.
        for (const auto& p : processes_)
            if (p.app && frontmost_ && p.pid == *frontmost_)
                order.push_back({p.pid, p.name, p.hidden, p.app});
        for (const auto& p : processes_)
            if (p.app && (!frontmost_ || p.pid != *frontmost_))
                order.push_back({p.pid, p.name, p.hidden, p.app});
        extra = extraWindows_;
    }
    std::vector<WindowInfo> out;
    for (const auto& p : order) {
        std::vector<WindowInfo> entries;
        {
            // Held only while this application is read, so no two applications' locks are held
            // together here.
            auto turn = p.app->windowsLock();
            entries = p.app->windowServerEntries();
        }
        for (auto& w : entries) {
            // The pid is overwritten in each entry, while a name the application supplied is kept.
            w.ownerPid = p.pid;
            if (w.ownerName.empty()) w.ownerName = p.name;
            // A hidden application keeps its windows, off screen.
            if (p.hidden) w.onScreen = false;
            out.push_back(std::move(w));
        }
    }
    // Added entries come last, behind the applications' windows, and keep their own owner and
    // visibility.
    for (auto& w : extra) out.push_back(std::move(w));
    return out;
}

std::optional<std::vector<WindowInfo>> SimDesktop::onScreenWindows() {
    auto all = allWindows();
    if (!all) return std::nullopt;
    std::erase_if(*all, [](const WindowInfo& w) { return !w.onScreen; });
    return all;
}

// Gives nothing when no application has an on-screen window with this number. A window that is
// found but has no image ends the search too.
std::optional<WindowImage> SimDesktop::windowImage(std::int64_t windowNumber) {
    std::vector<SimApplication*> apps;
    {
        std::lock_guard lock(mutex_);
        for (const auto& p : processes_)
            if (p.app) apps.push_back(p.app);
    }
    for (auto* app : apps) {
        std::optional<WindowImage> image;
        std::optional<Rect> bounds;
        {
            // The window's entry and its pixels are read in one turn of the application's lock, so
            // they show the same moment.
            auto turn = app->windowsLock();
            bool found = false;
            for (const auto& w : app->windowServerEntries())
                if (w.windowNumber == windowNumber && w.onScreen) {
                    found = true;
                    bounds = w.bounds;
                    image = app->windowImage(windowNumber);
                    break;
                }
            // Leaving the block also releases this application's lock before the next one is
            // asked.
            if (!found) continue;
        }
        // Done after the application's lock is released, since it takes the desktop's lock to read
        // the screens. Taking that one inside would be the order allWindows() avoids.
        if (image && bounds) blankOffScreen(*image, *bounds);
        return image;
    }
    return std::nullopt;
}

// Clears the pixels that lie on no display, so the image holds only what a screen could show.
// Without displays or with an empty image it changes nothing.
void SimDesktop::blankOffScreen(WindowImage& image, Rect bounds) {
    const auto displays = screens();
    if (displays.empty() || image.width <= 0 || image.height <= 0) return;
    // Displays are in window-system coordinates (origin bottom left); window bounds have it top left.
    const double primaryHeight = displays.front().frame.maxY();
    // The displays turned into top-left coordinates. With a primary display 1080 high, one above
    // it that spans 1080 to 2160 gets its top at 1080 - 2160 = -1080.
    std::vector<Rect> shown;
    for (const auto& d : displays)
        shown.push_back(makeRect(d.frame.minX(), primaryHeight - d.frame.maxY(), d.frame.size.width,
                                 d.frame.size.height));
    // Points for each pixel, which need not be 1: a window 800 points wide with an image of 1600
    // pixels gives 0.5.
    const double sx = bounds.size.width / image.width, sy = bounds.size.height / image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Tests the pixel's centre. At 0.5 points for each pixel, the first one is tested 0.25
            // points inside the window's edge.
            const Point at{bounds.minX() + (x + 0.5) * sx, bounds.minY() + (y + 0.5) * sy};
            if (std::none_of(shown.begin(), shown.end(), [&](const Rect& r) { return r.contains(at); }))
                image.pixels[static_cast<std::size_t>(y) * image.width + x] = 0;
        }
}

std::vector<ScreenInfo> SimDesktop::screens() {
    std::lock_guard lock(mutex_);
    return screens_;
}

// --- events ----------------------------------------------------------------------------------------

bool SimDesktop::passesTaps(const InputEvent& event) {
    // Taps are asked about key presses and releases only; other events pass unasked.
    if (event.type != EventType::KeyDown && event.type != EventType::KeyUp) return true;
    std::vector<Callback> callbacks;
    {
        // The callbacks are copied so that one may create, disable or remove taps while they are
        // being called.
        std::lock_guard lock(mutex_);
        for (const auto& t : *taps_)
            if (t.enabled) callbacks.push_back(t.callback);
    }
    // Goes from the newest tap to the oldest. The first that refuses swallows the event, and older
    // taps do not see it.
    for (const auto& cb : callbacks)
        if (!cb(event)) return false;
    return true;
}

// Tells whether an event would have to wait for a tap. Other than in passesTaps(), an event type
// the taps do not handle gives false here.
bool SimDesktop::tapsSee(const InputEvent& event) const {
    if (event.type != EventType::KeyDown && event.type != EventType::KeyUp) return false;
    std::lock_guard lock(mutex_);
    return std::any_of(taps_->begin(), taps_->end(), [](const TapEntry& t) { return t.enabled; });
}

// The main thread and the timeout compete for a held event. Test and change happen under one lock,
// so just one caller gets true, and that one decides the event's fate.
bool SimDesktop::settle(HeldEvent& held) {
    std::lock_guard lock(mutex_);
    if (held.settled) return false;
    held.settled = true;
    return true;
}

// Lets a key sent from another thread wait until the main thread can ask the taps, while a timer
// limits the wait. Whichever settles the event first handles it. Needs an executor, which
// deliverKeyboard() checks before calling.
void SimDesktop::holdForTaps(EventSource source, Pid target, const InputEvent& event) {
    auto held = std::make_shared<HeldEvent>(HeldEvent{source, target, event});
    if (auto* real = clock_.realClock()) held->heldSince = real->now();
    // Armed before the task is posted, so the task finds a timer id to cancel even if it runs
    // immediately.
    armTapTimeout(held, tapTimeout());
    std::weak_ptr<bool> alive = alive_;
    main_->post([this, alive, held] {
        if (!alive.lock() || !settle(*held)) return;
        VirtualClock::ReactionId timeout = 0;
        {
            std::lock_guard lock(mutex_);
            // Read under the lock because a timer that fires early replaces this id when it arms
            // the next one.
            timeout = held->timeout;
        }
        clock_.cancel(timeout);
        if (!passesTaps(held->event)) {
            record(held->source, held->target, held->event, EventDisposition::SwallowedByTap);
            return;
        }
        deliverToApplication(held->source, held->target, held->event);
    });
}

void SimDesktop::armTapTimeout(const std::shared_ptr<HeldEvent>& held, Clock::Duration wait) {
    std::weak_ptr<bool> alive = alive_;
    std::lock_guard lock(mutex_);
    // Scheduling and storing the id share one lock, so the main thread cannot read the old id in
    // between.
    held->timeout = clock_.scheduleAfter(wait, [this, alive, held] {
        if (!alive.lock()) return;
        if (auto* real = clock_.realClock()) {
            // Virtual time ran ahead (a sleep on the main thread): the system counts real time.
            const auto waited = real->now() - held->heldSince;
            // With a timeout of 1 s and only 300 ms of real time gone, the event waits another 700
            // ms on a new timer.
            if (waited < tapTimeout()) {
                {
                    std::lock_guard lock(mutex_);
                    // The main thread has dealt with the event meanwhile, so no further timer is
                    // needed.
                    if (held->settled) return;
                }
                armTapTimeout(held, tapTimeout() - waited);
                return;
            }
        }
        // A timer that was armed again just as the main thread settled the event ends here, and
        // the event is not delivered twice.
        if (!settle(*held)) return;
        // The taps kept the event waiting too long: the system disables them and lets it pass.
        {
            std::lock_guard lock(mutex_);
            ++tapTimeouts_;
        }
        // The taps go off before the event is passed on, so keys that follow no longer wait for a
        // main thread that is stuck.
        disableTaps(EventType::TapDisabledByTimeout);
        deliverToApplication(held->source, held->target, held->event);
    });
}

Clock::Duration SimDesktop::tapTimeout() const {
    std::lock_guard lock(mutex_);
    return tapTimeout_;
}

std::uint64_t SimDesktop::tapTimeouts() const {
    std::lock_guard lock(mutex_);
    return tapTimeouts_;
}

void SimDesktop::deliverKeyboard(EventSource source, Pid target, const InputEvent& event) {
    // Only a key from another thread, with a tap enabled, has to wait. On the main thread, or
    // without an executor, the taps are called right here and no timeout applies.
    if (main_ && !main_->isMainThread() && tapsSee(event)) {
        holdForTaps(source, target, event);
        return;
    }
    if (!passesTaps(event)) {
        record(source, target, event, EventDisposition::SwallowedByTap);
        return;
    }
    deliverToApplication(source, target, event);
}

void SimDesktop::deliverToApplication(EventSource source, Pid target, const InputEvent& event) {
    SimApplication* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto& p : processes_)
            if (p.pid == target) app = p.app;
    }
    // Pid 0 stands for no target; it is what callers pass when no process is frontmost.
    if (target == 0 || !process(target)) {
        record(source, target, event, EventDisposition::NoTarget);
        return;
    }
    // Logged before the application handles it, so events it sends in response come later in the
    // log. A process without an application object still counts as having received the key.
    record(source, target, event, EventDisposition::Delivered);
    if (app) app->handleEvent(event);
}

// Returns the owner of the first window under the point, which is the front one. Windows on
// negative layers are passed over, and a missing layer counts as 0. It reads the applications
// under their own locks, so callers must not hold the desktop's.
std::optional<Pid> SimDesktop::ownerOfPoint(Point p) const {
    auto self = const_cast<SimDesktop*>(this);
    auto windows = self->onScreenWindows();
    if (!windows) return std::nullopt;
    for (const auto& w : *windows)
        if (w.bounds && w.bounds->contains(p) && w.layer.value_or(0) >= 0) return w.ownerPid;
    return std::nullopt;
}

bool SimDesktop::overlayCatches(Point p) const {
    std::lock_guard lock(mutex_);
    // Turns overlay frames into the mouse's top-left coordinates. On a primary screen 1080 high,
    // an overlay at y 100 with height 50 reaches up to 150, so its top is at 1080 - 150 = 930.
    double primaryHeight = screens_.empty() ? 0 : screens_.front().frame.size.height;
    for (const auto& o : overlays_) {
        // Closed overlays stay in the list as records, and those that ignore the mouse let clicks
        // through to the windows below.
        if (!o.open || o.overlay.ignoresMouseEvents) continue;
        // Overlay frames are in window-system coordinates (bottom-left origin).
        Rect topLeft = makeRect(o.overlay.frame.origin.x, primaryHeight - o.overlay.frame.maxY(),
                                o.overlay.frame.size.width, o.overlay.frame.size.height);
        if (topLeft.contains(p)) return true;
    }
    return false;
}

void SimDesktop::deliverMouse(EventSource source, const InputEvent& event) {
    {
        std::lock_guard lock(mutex_);
        // Every mouse event but scrolling moves the pointer, even one that an overlay catches or
        // that hits no window.
        if (event.type != EventType::ScrollWheel) pointer_ = event.location;
    }
    // Scrolling goes to where the pointer stands; the location in the scroll event itself is not
    // used.
    Point at = event.type == EventType::ScrollWheel ? *pointerLocation() : event.location;
    if (overlayCatches(at)) {
        record(source, 0, event, EventDisposition::CaughtByOverlay);
        return;
    }
    auto owner = ownerOfPoint(at);
    if (!owner) {
        record(source, 0, event, EventDisposition::NoTarget);
        return;
    }
    SimApplication* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto& p : processes_)
            if (p.pid == *owner) app = p.app;
    }
    record(source, *owner, event, EventDisposition::Delivered);
    if (app) app->handleEvent(event);
}

// Sends keys through the taps, but hands other events straight to the application, without moving
// the pointer or testing overlays and windows. The result is true even when nobody receives the
// event; only the log tells.
bool SimDesktop::postToPid(Pid pid, const InputEvent& event) {
    if (isKeyboardEvent(event.type)) {
        deliverKeyboard(EventSource::PostedToPid, pid, event);
        return true;
    }
    SimApplication* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto& p : processes_)
            if (p.pid == pid) app = p.app;
    }
    // Here a process without an application object counts as no target, while a key sent to it is
    // logged as delivered.
    record(EventSource::PostedToPid, pid, event,
           app ? EventDisposition::Delivered : EventDisposition::NoTarget);
    if (app) app->handleEvent(event);
    return true;
}

bool SimDesktop::postToHIDSystem(const InputEvent& event) {
    if (isKeyboardEvent(event.type)) {
        // The target is fixed now. If the key has to wait for the taps, it still goes to this
        // process, even if another has come forward by then.
        deliverKeyboard(EventSource::PostedToHID, frontmostPid().value_or(0), event);
    } else {
        deliverMouse(EventSource::PostedToHID, event);
    }
    return true;
}

void SimDesktop::userKey(std::uint16_t keyCode, std::uint64_t flags) {
    InputEvent down;
    down.type = EventType::KeyDown;
    down.keyCode = keyCode;
    down.flags = flags;
    InputEvent up = down;
    up.type = EventType::KeyUp;
    userKeyEvent(down);
    // Asks for the frontmost process anew, so if the press brought another one forward, the
    // release goes there.
    userKeyEvent(up);
}

void SimDesktop::userKeyEvent(const InputEvent& event) {
    deliverKeyboard(EventSource::User, frontmostPid().value_or(0), event);
}

void SimDesktop::userMouse(const InputEvent& event) {
    deliverMouse(EventSource::User, event);
}

// Moves the pointer without an event: nothing is logged or delivered, but the next scroll lands
// here.
void SimDesktop::warpPointer(Point location) {
    std::lock_guard lock(mutex_);
    pointer_ = location;
}

std::optional<Point> SimDesktop::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

// --- tap and overlays ----------------------------------------------------------------------------

std::unique_ptr<KeyboardTap> SimDesktop::createKeyboardTap(Callback callback) {
    std::lock_guard lock(mutex_);
    // A null result is how callers learn that no tap could be made; taps that exist already are
    // not affected.
    if (tapCreationFails_) return nullptr;
    auto id = nextTapId_++;
    // Inserted at the head: the newest tap sees events first.
    taps_->insert(taps_->begin(), TapEntry{id, std::move(callback), false});
    // The tap starts disabled and sees no keys until setEnabled(true). The caller must keep the
    // handle, because destroying it removes the tap.
    return std::make_unique<Tap>(taps_, mutex_, id);
}

OverlayHost::WindowId SimDesktop::open(const OverlayWindowSpec& overlay) {
    std::lock_guard lock(mutex_);
    auto id = nextOverlayId_++;
    overlays_.push_back({id, overlay, true});
    return id;
}

// An unknown id is ignored. A closed overlay takes the new content but stays closed.
void SimDesktop::update(WindowId id, const OverlayWindowSpec& overlay) {
    std::lock_guard lock(mutex_);
    for (auto& o : overlays_)
        if (o.id == id) o.overlay = overlay;
}

// Only marks the record, so overlays() still lists it while openOverlays() and mouse handling
// leave it out.
void SimDesktop::close(WindowId id) {
    std::lock_guard lock(mutex_);
    for (auto& o : overlays_)
        if (o.id == id) o.open = false;
}

}  // namespace velmora::sim
