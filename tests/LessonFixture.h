#pragma once
// The real lesson, read from the source tree's assets, with recording services.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Automation.h"
#include "app/Headless.h"
#include "text/TextBlock.h"

class LessonTest : public ::testing::Test {
protected:
    explicit LessonTest(std::string osName = "Linux")
        : headless(std::make_unique<app::HeadlessSession>(app::HeadlessOptions{
              LESSON_SOURCE_DIR "/assets", std::move(osName), 1, nullptr, LESSON_APPLICATION_DIR})) {}

    void SetUp() override {
        ASSERT_TRUE(headless->diagnostics.lines().empty()) << headless->diagnostics.lines().front();
        ASSERT_TRUE(headless->session.start());
    }

    stage::Stage& stage() { return headless->stage(); }
    stage::Clip& root() { return *stage().root(); }
    // As every host steps: completed loads delivered, then one tick.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) headless->session.advance();
    }

    // Null when nothing is there.
    const stage::DisplayObject* find(const std::string& path) {
        auto n = app::findPath(stage(), path);
        return n ? *n : nullptr;
    }
    template <class T>
    T* get(const std::string& path) {
        auto n = app::findPath(stage(), path);
        EXPECT_TRUE(n) << n.error();
        return n ? const_cast<T*>(dynamic_cast<const T*>(*n)) : nullptr;
    }
    // Clicks the centre of whatever the path names, as a pupil would.
    void click(const std::string& path) {
        auto n = app::findPath(stage(), path);
        ASSERT_TRUE(n) << n.error();
        const auto at = app::pointAt(**n);
        ASSERT_TRUE(at) << path << " has no area";
        app::clickAt(stage(), *at);
    }

    std::unique_ptr<app::HeadlessSession> headless;
    app::RecordingSound& sound = headless->sound;
    app::RecordingPlatform& platform = headless->platform;
    app::RecordingLog& log = headless->log;
    app::RecordingDiagnostics& diagnostics = headless->diagnostics;
};

// Every text block directly under `node`, in display order.
inline std::vector<const text::TextBlock*> textsOf(const stage::DisplayObject& node) {
    std::vector<const text::TextBlock*> out;
    for (const auto& c : node.children())
        if (auto* t = dynamic_cast<const text::TextBlock*>(c.get())) out.push_back(t);
    return out;
}
