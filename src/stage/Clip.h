#pragma once
// A clip instance: a playhead over its definition's frames, and the contents of
// the frame ranges it stands in. Frames count from 1.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "stage/Definitions.h"
#include "stage/DisplayObject.h"

namespace stage {

enum class Playback { Play, Stop };

class Clip : public DisplayObject {
public:
    Clip(Stage& stage, std::shared_ptr<const ClipDef> def);
    const char* kindName() const override { return "clip"; }
    // frame, frames, label, playing and the behaviour's fields.
    void describe(Facts& facts) const override;
    // A playing clip moves on, once it has shown its first frame for a whole tick.
    void onTick(std::uint64_t tick) override;

    const ClipDef& definition() const { return *def_; }
    int currentFrame() const { return frame_; }
    int totalFrames() const { return def_->frames; }
    std::optional<std::string> currentLabel() const { return def_->labelOn(frame_); }
    bool isPlaying() const { return playing_; }

    void stop();
    void play();
    // Unknown labels and out-of-range frames are programming errors in the content.
    void gotoAndPlay(const std::string& label);
    void gotoAndPlay(int frame);
    void gotoAndStop(const std::string& label);
    void gotoAndStop(int frame);
    void nextFrame();
    void prevFrame();

    // One tick of the frame clock: a playing clip moves on, looping from its last frame.
    void advance();

    std::map<std::string, Field>& fields() { return fields_; }
    const std::map<std::string, Field>& fields() const { return fields_; }

protected:
    void onAdded() override;

private:
    void arrive(int frame, Playback mode);
    std::optional<int> resolve(const std::string& label) const;

    std::shared_ptr<const ClipDef> def_;
    int frame_ = 1;
    bool playing_ = true;
    bool started_ = false;
    // The stage tick on which this clip was created; it first advances on the next one.
    std::uint64_t bornOnTick_ = 0;
    // The stage tick of its latest arrival on a frame. A clip that arrived by a jump
    // during a tick shows the landed frame until the next tick.
    std::uint64_t arrivedOnTick_ = 0;
    std::uint64_t arrivals_ = 0;  // tells an arrival whether a later one overtook it
    std::map<std::string, Field> fields_;
};

class ClipSymbol : public Symbol {
public:
    explicit ClipSymbol(std::shared_ptr<const ClipDef> def) : def_(std::move(def)) {}
    std::unique_ptr<DisplayObject> instantiate(Stage& stage) const override;
    const std::shared_ptr<const ClipDef>& definition() const { return def_; }

private:
    std::shared_ptr<const ClipDef> def_;
};

}  // namespace stage
