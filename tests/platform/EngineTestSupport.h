#pragma once
// Shared fixture of the engine-layer tests: every case starts from an empty scene, no tasks,
// frame 0 and a fixed 0.1 s step, and collects the log instead of printing it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Component.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Scene.h"
#include "platform/core/Time.h"

namespace vela::testing {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::Instance().ResetForTests();
        Time::SetFixedStep(0.1f);
    }
    void TearDown() override {
        Application::Instance().ResetForTests();
        Time::SetFixedStep(std::nullopt);
    }
    static void Frame(int in_count = 1) { Application::Instance().Run(in_count); }

    LogCapture m_log;
};

// Records its lifecycle calls as "<name>.<Call>" into a shared journal.
class Recorder : public ComponentT<Recorder> {
public:
    explicit Recorder(std::vector<std::string>* in_journal = nullptr, std::string in_tag = "R")
        : journal(in_journal), tag(std::move(in_tag)) {}

    std::vector<std::string>* journal;
    std::string tag;
    int setting = 0;

protected:
    void Note(const char* in_call) {
        if (journal) journal->push_back(tag + "." + in_call);
    }
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
};

}  // namespace vela::testing
