/*
 * Moves a playhead over a clip's frames and keeps its children matching. Ticks, jumps and steps
 * all go through arrive(), which sets the frame, syncs the placements, lays them out and then runs
 * the frame's action. A starting child may jump or discard the clip midway, so arrive() checks
 * before going on.
 */
#include "stage/Clip.h"

#include "stage/Stage.h"

namespace stage {

Clip::Clip(Stage& stage, std::shared_ptr<const ClipDef> def)
    : DisplayObject(stage, def->className),
      def_(std::move(def)),
      bornOnTick_(stage.tickCount()),
      arrivedOnTick_(bornOnTick_) {}

void Clip::describe(Facts& facts) const {
    facts.number("frame", frame_);
    facts.number("frames", def_->frames);
    if (auto l = currentLabel())
        facts.text("label", *l);
    else
        facts.null("label");
    facts.flag("playing", playing_);
    facts.fields("fields", fields_);
}

void Clip::onTick(std::uint64_t tick) {
    // Both ticks must be past: a clip that jumped on tick 9 holds that frame through 9 and may
    // advance on 10.
    if (bornOnTick_ < tick && arrivedOnTick_ < tick) advance();
}

void Clip::onAdded() {
    // Being added again neither rewinds the clip nor repeats the first frame's action.
    if (started_) return;
    started_ = true;
    arrive(1, Playback::Play);
}

std::optional<int> Clip::resolve(const std::string& label) const {
    auto f = def_->frameOf(label);
    if (!f) stage().reportError("clip " + def_->className + " has no label \"" + label + "\"");
    return f;
}

void Clip::stop() { playing_ = false; }
void Clip::play() { playing_ = true; }

void Clip::gotoAndPlay(const std::string& label) {
    if (auto f = resolve(label)) arrive(*f, Playback::Play);
}
void Clip::gotoAndStop(const std::string& label) {
    if (auto f = resolve(label)) arrive(*f, Playback::Stop);
}
void Clip::gotoAndPlay(int frame) { arrive(frame, Playback::Play); }
void Clip::gotoAndStop(int frame) { arrive(frame, Playback::Stop); }

void Clip::nextFrame() {
    // On the last frame nothing happens, so a playing clip is not stopped there.
    if (frame_ < def_->frames) arrive(frame_ + 1, Playback::Stop);
}

void Clip::prevFrame() {
    if (frame_ > 1) arrive(frame_ - 1, Playback::Stop);
}

void Clip::advance() {
    // Ticks leave a one-frame clip where it is, so its action is not run again each time.
    if (!playing_ || def_->frames <= 1) return;
    arrive(frame_ == def_->frames ? 1 : frame_ + 1, Playback::Play);
}

void Clip::arrive(int frame, Playback mode) {
    if (frame < 1 || frame > def_->frames) {
        // Content asked for a frame that is not there: say so and stay put.
        stage().reportError("clip " + def_->className + " has no frame " + std::to_string(frame));
        return;
    }
    frame_ = frame;
    // Set before the action runs, so that a stop() inside the action holds.
    playing_ = mode == Playback::Play;
    arrivedOnTick_ = stage().tickCount();
    // If this is arrival 5 and a starting child jumps the clip, the count reads 6 below, and this
    // call leaves the layout and action to the later one.
    const std::uint64_t arrival = ++arrivals_;
    const auto self = life();
    syncPlacements(def_->placements, [frame](const Placement& p) { return p.covers(frame); });
    // A starting child may have jumped this clip (even onto this same frame) or discarded it.
    if (self.expired() || arrivals_ != arrival) return;
    layoutPlacements(def_->placements, frame);
    if (const FrameAction* action = stage().library().action(def_->className, frame)) {
        const FrameAction keep = *action;  // the action may discard this clip
        keep(*this);
    }
}

std::unique_ptr<DisplayObject> ClipSymbol::instantiate(Stage& stage) const {
    return std::make_unique<Clip>(stage, def_);
}

}  // namespace stage
