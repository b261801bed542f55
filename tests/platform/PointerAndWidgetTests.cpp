// Screen elements and the pointer: rectangles of nested elements, clicks and drags through the
// dispatcher at the frame's input delivery, the animator's triggers and timed states, and the
// textures edited at run time with their revision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "platform/core/Screen.h"
#include "platform/render/Sprite.h"
#include "platform/render/Texture.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Input.h"
#include "platform/ui/PointerDispatcher.h"
#include "platform/ui/ScreenRect.h"

namespace vela::testing {
namespace {

// Writes each drag callback down as text, so that a test can compare the whole sequence, order
// included, with one list. Begin and end record the position, a move records the distance since
// the last one.
class DragRecorder : public ComponentT<DragRecorder>, public IDragHandler {
public:
    std::vector<std::string> calls;
    void OnBeginDrag(const PointerEventData& in_data) override { calls.push_back("begin " + Text(in_data.position)); }
    void OnDrag(const PointerEventData& in_data) override { calls.push_back("drag " + Text(in_data.delta)); }
    void OnEndDrag(const PointerEventData& in_data) override { calls.push_back("end " + Text(in_data.position)); }
    static std::string Text(Vector2 in_v) {
        // The cast cuts fractions off toward zero, so the tests use whole pixel coordinates.
        return std::to_string(static_cast<int>(in_v.x)) + "," + std::to_string(static_cast<int>(in_v.y));
    }
};

// Gives every test a 400 by 800 screen and a pointer with no history. Screen and Input are
// process-wide, so both are reset before and after each test. The base set-up runs first and its
// tear-down last.
class WidgetTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Screen::Reset();
        Screen::SetScreenSize(400, 800);
        Input::Reset();
    }
    void TearDown() override {
        Input::Reset();
        Screen::Reset();
        EngineTest::TearDown();
    }
    // Builds a node with a ScreenRect. The position is an offset from the anchor, which is a
    // fraction of the parent's rectangle, or of the screen for a top-level element. The pivot
    // keeps its default unless the test sets it.
    static Ref<Node> Element(const char* in_name, Vector2 in_anchor, Vector2 in_position, Vector2 in_size,
                             Ref<Node> in_parent = {}) {
        Ref<Node> node = Node::Create(in_name);
        if (in_parent) node->SetParent(in_parent, false);
        Ref<ScreenRect> rect = node->AddComponent<ScreenRect>();
        rect->SetAnchor(in_anchor);
        rect->SetPosition(in_position);
        rect->SetSize(in_size);
        return node;
    }
    // Injecting only queues the pointer state; the dispatcher acts on it when the frame delivers
    // input, so a frame must follow. Two calls with true are one held press, and a later false is
    // the release.
    static void Pointer(Vector2 in_at, bool in_down) {
        Input::InjectPointer(in_at, in_down);
        Frame();
    }
};

TEST_F(WidgetTest, ScreenRectanglesFollowAnchorPivotAndParent) {
    Ref<Node> panel = Element("Panel", {0.5f, 0.0f}, {0, 100}, {200, 100});
    panel->GetComponent<ScreenRect>()->SetPivot({0.5f, 0.0f});
    Ref<Node> child = Element("Child", {1, 1}, {-10, -10}, {20, 20}, panel);
    child->GetComponent<ScreenRect>()->SetPivot({1, 1});
    // The anchor is (0.5 * 400, 0) = (200,0), and the offset moves it to (200,100). The pivot puts
    // that point at the middle of the lower edge, so the left edge is 200 - 0.5 * 200 = 100.
    EXPECT_EQ(panel->GetComponent<ScreenRect>()->ScreenRectangle(), (Rect{100, 100, 200, 100}));
    // The panel's far corner is (300,200), and the offset gives (290,190). With a pivot of (1,1)
    // that is the child's own far corner, so its origin lies 20 lower on both axes, at (270,170).
    EXPECT_EQ(child->GetComponent<ScreenRect>()->ScreenRectangle(), (Rect{270, 170, 20, 20}));
    Ref<Node> full = Element("Full", {}, {}, {});
    full->GetComponent<ScreenRect>()->SetStretch(true);
    EXPECT_EQ(full->GetComponent<ScreenRect>()->ScreenRectangle(), (Rect{0, 0, 400, 800}));
    EXPECT_TRUE(child->GetComponent<ScreenRect>()->Contains({275, 175}));
    EXPECT_FALSE(child->GetComponent<ScreenRect>()->Contains({290, 190}));  // the far edges lie outside
}

// The three elements overlap at the centre, and the one created last is on top. A press belongs to
// a single target: a button that takes it clicks on release, and the background sees nothing of
// it.
TEST_F(WidgetTest, PressesClickTheTopmostButtonOnReleaseAndOtherwiseDrag) {
    Ref<Node> background = Element("Background", {0.5f, 0.5f}, {}, {400, 800});
    Ref<DragRecorder> drags = background->AddComponent<DragRecorder>();
    Ref<Node> lower = Element("Lower", {0.5f, 0.5f}, {}, {100, 100});
    Ref<Node> upper = Element("Upper", {0.5f, 0.5f}, {}, {100, 100});
    int lowerClicks = 0, upperClicks = 0;
    lower->AddComponent<Button>()->OnClick.Add(this, [&] { ++lowerClicks; });
    Ref<Button> upperButton = upper->AddComponent<Button>();
    upperButton->OnClick.Add(this, [&] { ++upperClicks; });

    Pointer({200, 400}, true);
    Pointer({200, 400}, false);
    EXPECT_EQ(upperClicks, 1);
    EXPECT_EQ(lowerClicks, 0);
    // Not interactable, or inactive: the press goes to the next one down.
    upperButton->SetInteractable(false);
    Pointer({200, 400}, true);
    Pointer({200, 400}, false);
    upperButton->SetInteractable(true);
    upper->SetActive(false);
    Pointer({200, 400}, true);
    Pointer({200, 400}, false);
    EXPECT_EQ(upperClicks, 1);
    EXPECT_EQ(lowerClicks, 2);
    // A release outside the button clicks nothing.
    Pointer({200, 400}, true);
    Pointer({10, 10}, false);
    EXPECT_EQ(lowerClicks, 2);
    EXPECT_TRUE(drags->calls.empty());

    // Off the buttons: a drag on the background, with the position read from Input.
    Pointer({20, 30}, true);
    // The drag starts with the press itself and not with the first movement, which is why the
    // recorded begin position is the pressed point.
    EXPECT_TRUE(PointerDispatcher::IsDragging());
    Pointer({25, 30}, true);
    Pointer({25, 30}, true);  // no move, no drag call
    EXPECT_EQ(Input::PointerPosition(), (Vector2{25, 30}));
    EXPECT_TRUE(Input::PointerDown());
    Pointer({35, 40}, false);
    EXPECT_FALSE(PointerDispatcher::IsDragging());
    // The release at (35,40) adds an end call but no drag call for the last 10 pixels, so a
    // handler has to read the final position from the end event.
    EXPECT_EQ(drags->calls, (std::vector<std::string>{"begin 20,30", "drag 5,0", "end 35,40"}));
}

// The first state added is the starting one. A state with a duration moves on to its named
// follower when its time is up, and states without one wait for a trigger. Triggers are looked at
// during a frame, so setting one changes nothing until the next Frame call.
TEST_F(WidgetTest, AnimatorTriggersTimedStatesAndKeepingStateWhileInactive) {
    Ref<Node> node = Node::Create("Spinner");
    Ref<Animator> animator = node->AddComponent<Animator>();
    animator->AddState("idle");
    animator->AddState("flash", 0.3f, "done");
    animator->AddState("done");
    animator->AddTransition("", "go", "flash");
    animator->AddTransition("done", "back", "idle");
    std::vector<std::string> finished;
    animator->OnStateFinished.Add(this, [&](const std::string& in_state) { finished.push_back(in_state); });
    EXPECT_EQ(animator->CurrentState(), "idle");
    animator->SetTrigger("back");  // no transition from idle: stays set
    animator->SetTrigger("go");
    Frame();
    EXPECT_EQ(animator->CurrentState(), "flash");
    // Lists the triggers still waiting. The one that caused the transition has been used up, while
    // the one that matched nothing stays.
    EXPECT_EQ(animator->SetTriggers(), (std::vector<std::string>{"back"}));
    // The frame that entered the state does not count toward its 0.3 seconds: two more frames are
    // not enough and the third completes it.
    Frame(2);
    EXPECT_TRUE(finished.empty());
    Frame();
    // The finished event and the move to the follower happen in the same frame. The waiting
    // trigger is tried only in the frame after, so "done" can be observed in between.
    EXPECT_EQ(finished, (std::vector<std::string>{"flash"}));
    EXPECT_EQ(animator->CurrentState(), "done");
    Frame();
    EXPECT_EQ(animator->CurrentState(), "idle");  // the waiting trigger fired

    // Inactive: a kept state stays; otherwise it starts over.
    animator->SetTrigger("go");
    Frame();
    ASSERT_EQ(animator->CurrentState(), "flash");
    animator->SetKeepAnimatorStateOnDisable(true);
    node->SetActive(false);
    node->SetActive(true);
    EXPECT_EQ(animator->CurrentState(), "flash");
    animator->SetKeepAnimatorStateOnDisable(false);
    // With the setting off, one trip through inactive is enough to put the animator back in its
    // first state, without any frame in between.
    node->SetActive(false);
    node->SetActive(true);
    EXPECT_EQ(animator->CurrentState(), "idle");
}

// The revision is a counter that grows with each change of the pixels, so a user of the texture
// can tell that its copy is out of date by comparing numbers.
TEST_F(WidgetTest, TexturesMadeCopiedAndEditedRaiseTheirRevision) {
    std::shared_ptr<Texture2D> source = Texture2D::Create(4, 2);
    source->SetPixel(1, 0, Color32{255, 0, 0, 255});
    std::shared_ptr<Texture2D> copy = Texture2D::Create(source->Width(), source->Height(), source->Format());
    const std::uint64_t before = copy->Revision();
    ASSERT_TRUE(copy->CopyPixelsFrom(*source));
    EXPECT_GT(copy->Revision(), before);
    EXPECT_EQ(copy->GetPixel(1, 0), (Color32{255, 0, 0, 255}));
    copy->SetPixel(9, 9, Color32{1, 2, 3, 4});  // outside: ignored
    // Read after the ignored write, so the growth checked below comes from the valid SetPixel and
    // the Apply alone, at least one step each.
    const std::uint64_t edited = copy->Revision();
    copy->SetPixel(0, 1, Color32{1, 2, 3, 4});
    copy->Apply();
    EXPECT_GE(copy->Revision(), edited + 2);
    // A 3 by 3 texture cannot take the pixels of a 4 by 2 one: the copy is refused with an error.
    // The total of one error also shows that the write outside the picture was silent.
    EXPECT_FALSE(Texture2D::Create(3, 3)->CopyPixelsFrom(*source));
    EXPECT_EQ(m_log.Count(LogType::Error), 1);

    // SwapPixels exchanges buffers without copying, so the new one must hold width * height = 8
    // pixels.
    std::unique_ptr<Color32[]> picture(new Color32[8]);
    for (int i = 0; i < 8; ++i) picture[static_cast<std::size_t>(i)] = Color32{static_cast<std::uint8_t>(i), 0, 0, 255};
    const std::uint64_t swapped = copy->Revision();
    copy->SwapPixels(picture);
    EXPECT_EQ(copy->Revision(), swapped + 1);
    // Pixels are stored row by row: (3,1) is index 1 * 4 + 3 = 7, and the red value equals the
    // index.
    EXPECT_EQ(copy->GetPixel(3, 1).r, 7);
    EXPECT_EQ(picture[1].r, 255);  // the old buffer comes back

    std::shared_ptr<Sprite> sprite = Sprite::Create(copy, Rect{0, 0, 4, 2}, Vector2{0.5f, 0.5f});
    EXPECT_EQ(sprite->GetTexture(), copy);
    EXPECT_EQ(sprite->TextureRect(), (Rect{0, 0, 4, 2}));
}

}  // namespace
}  // namespace vela::testing
