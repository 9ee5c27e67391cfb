#pragma once
// The real lesson, read from the source tree's assets, with recording services.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/Automation.h"
#include "app/RecordingServices.h"
#include "app/Sections.h"
#include "shell/Lesson.h"
#include "text/FaceRegistry.h"
#include "text/TextBlock.h"

class LessonTest : public ::testing::Test {
protected:
    explicit LessonTest(std::string osName = "Linux") : platform(std::move(osName)) {}

    void SetUp() override {
        text::FaceRegistry::global().setFontDirectory(LESSON_SOURCE_DIR "/assets/fonts");
        lesson = std::make_unique<shell::Lesson>(
            LESSON_SOURCE_DIR "/assets",
            stage::Services{&sound, &platform, &log, &random, &text::FaceRegistry::global()},
            app::registerLessonBehaviours);
        ASSERT_TRUE(lesson->problems().empty()) << lesson->problems().front();
        ASSERT_TRUE(lesson->start());
    }

    stage::Stage& stage() { return lesson->stage(); }
    stage::Clip& root() { return *stage().root(); }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) stage().tick();
    }

    const stage::DisplayObject* find(const std::string& path) {
        std::string error;
        return app::findPath(stage(), path, error);
    }
    template <class T>
    T* get(const std::string& path) {
        std::string error;
        auto* n = app::findPath(stage(), path, error);
        EXPECT_NE(n, nullptr) << error;
        return const_cast<T*>(dynamic_cast<const T*>(n));
    }
    // Clicks the centre of whatever the path names, as a pupil would.
    void click(const std::string& path) {
        std::string error;
        const auto* n = app::findPath(stage(), path, error);
        ASSERT_NE(n, nullptr) << error;
        const auto at = app::pointAt(*n);
        ASSERT_TRUE(at) << path << " has no area";
        app::clickAt(stage(), *at);
    }

    stage::Stage* stagePtr() { return lesson ? &lesson->stage() : nullptr; }
    app::RecordingSound sound{[this] { return stagePtr() ? stagePtr()->tickCount() : 0; }};
    app::RecordingPlatform platform;
    app::RecordingLog log;
    app::SeededRandom random{1};
    std::unique_ptr<shell::Lesson> lesson;
};

// Every text block directly under `node`, in display order.
inline std::vector<const text::TextBlock*> textsOf(const stage::DisplayObject& node) {
    std::vector<const text::TextBlock*> out;
    for (const auto& c : node.children())
        if (auto* t = dynamic_cast<const text::TextBlock*>(c.get())) out.push_back(t);
    return out;
}
