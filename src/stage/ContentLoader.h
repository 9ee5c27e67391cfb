#pragma once
// A content loader: given a path relative to the application's folder, it reads the
// file in the background and shows what it holds (a module's root, a page picture)
// as its one child, named "content". A new request replaces one under way; a loader
// that was discarded or replaced drops whatever still arrives for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "stage/Container.h"
#include "stage/Result.h"

namespace stage {

struct LoadRequest {
    // What the file may hold: a page is a picture or a page file, never code; only a
    // request for the module may load native code.
    enum class Kind { Page, Module };
    std::string url;  // relative to the application's folder
    // The largest size, in device pixels, the content will be shown at; pictures are
    // rasterised for it. 0: the file's own size.
    int pixelWidth = 0;
    int pixelHeight = 0;
    Kind kind = Kind::Page;
    // How a picture will be drawn: at any size (smaller copies are made with it, off the
    // main thread), at the size asked and no smaller for long (none are made), or, for a
    // page read large, always at `pixelWidth` and in parts (kept as the page's drawing,
    // replayed where it shows, never rasterised whole).
    enum class Shown { AtAnySize, AtItsSize, Recorded };
    Shown shown = Shown::AtAnySize;
};

// What a file held, read on a worker thread and built into nodes on the main thread.
// It lives as long as the node built from it (a module's code must outlive its root).
class LoadedContent {
public:
    virtual ~LoadedContent() = default;
    // `box`: where the loader fits a picture, in its own coordinates. Null and
    // reported when nothing can be built.
    virtual std::unique_ptr<DisplayObject> build(Stage& stage, const std::optional<Rect>& box) = 0;
    // A fault that did not stop the load (a damaged preview, the page drawn from its
    // file instead), told once when the content arrives; empty when there is none.
    virtual std::string notice() const { return {}; }
};

// Opens files for loaders. Called on worker threads, so it must be safe to call from several at once.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    virtual Result<std::unique_ptr<LoadedContent>> open(const LoadRequest& request, std::stop_token stop) = 0;
};

class ContentLoader : public Container {
public:
    explicit ContentLoader(Stage& stage);
    ~ContentLoader() override;
    const char* kindName() const override { return "loader"; }
    // url and state.
    void describe(Facts& facts) const override;
    void onTick(std::uint64_t tick) override;

    enum class State { Empty, Loading, Loaded, Failed };
    State state() const { return state_; }
    const std::string& url() const { return request_.url; }

    // Drops what is shown and starts reading `request`; returns at once. Without a
    // content source or a work queue in the services the load fails at once.
    void load(LoadRequest request);
    // Gives up on the load under way and drops what is shown.
    void unload();
    // Where what a loaded page was built from is freed: a page's megabytes handed back
    // on the main thread cost the frame that drops them. A module is always freed here,
    // where its code ran.
    enum class Freed { Here, OnAWorker };
    void unload(Freed where);

    // Where a loaded picture is fitted, and where a load that takes longer than a
    // blink shows a quiet indicator.
    void setBox(const Rect& box) { box_ = box; }
    const std::optional<Rect>& box() const { return box_; }

    // How a failure is told: each fault once (the default), or nothing when the file has
    // already been named by a loader's failure, as a second view of a page the lesson
    // shows elsewhere, which could only name the same broken file again in other words.
    enum class Retell { EachFault, Never };
    void setRetell(Retell retell) { retell_ = retell; }

    // Runs on the main thread once a load has been delivered and shown, or has failed.
    void onComplete(std::function<void(ContentLoader&)> done) { onComplete_ = std::move(done); }

    // Ticks a load may take before the indicator shows.
    static constexpr std::uint64_t blinkTicks = 5;

protected:
    void paint(Canvas& canvas) const override;

private:
    void arrived(std::uint64_t serial, Result<std::unique_ptr<LoadedContent>> result);
    void fail(const std::string& message);
    void setState(State s);
    void damageBox() const;

    LoadRequest request_;
    State state_ = State::Empty;
    std::uint64_t serial_ = 0;
    std::uint64_t requestedOnTick_ = 0;
    std::stop_source stop_;
    std::optional<Rect> box_;
    std::function<void(ContentLoader&)> onComplete_;
    Retell retell_ = Retell::EachFault;
    std::unique_ptr<LoadedContent> loaded_;  // outlives the child built from it; see ~ContentLoader
};

}  // namespace stage
