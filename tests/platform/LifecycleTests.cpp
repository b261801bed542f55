/*
 * Checks when components get their calls and when nodes really go away. Recorders write each call
 * into the journal, so a case acts on nodes, runs frames and compares the exact sequence. Adding,
 * activating and enabling call back at once, while Start and the updates wait for a frame. Destroy
 * waits for the end of the frame, DestroyImmediate does not, and a Ref to something destroyed
 * turns false. Many cases clear the journal after setup so that the comparison covers the step
 * under test.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "platform/render/Light.h"

namespace vela {
namespace {

using testing::EngineTest;
using testing::Recorder;
using Journal = std::vector<std::string>;

class LifecycleTest : public EngineTest {
protected:
    // Recorders hold a raw pointer to this, so it must outlive them. As a fixture member it still
    // exists when TearDown resets the application, which a local of the test body would not.
    Journal journal;
};

TEST_F(LifecycleTest, OrderFromAddingToDestroying) {
    auto n = Node::Create();
    n->AddComponent<Recorder>(&journal, "A");
    // Both calls are made inside AddComponent, before a frame has run. Start follows in the first
    // frame and is absent from the second.
    EXPECT_EQ(journal, (Journal{"A.Awake", "A.OnEnable"}));
    Frame();
    Frame();
    EXPECT_EQ(journal, (Journal{"A.Awake", "A.OnEnable", "A.Start", "A.Update", "A.LateUpdate", "A.Update",
                                "A.LateUpdate"}));
    journal.clear();
    DestroyImmediate(n);
    EXPECT_EQ(journal, (Journal{"A.OnDisable", "A.OnDestroy"}));
}

TEST_F(LifecycleTest, InactiveNodesWaitUntilActivated) {
    auto parent = Node::Create("parent");
    auto child = Node::Create("child");
    child->SetParent(parent);
    // The child's own active flag stays set; the inactive parent alone is enough to hold back
    // Awake.
    parent->SetActive(false);
    child->AddComponent<Recorder>(&journal, "C");
    Frame();
    EXPECT_TRUE(journal.empty());

    // Activation makes the pending Awake and OnEnable calls before SetActive returns, so no frame
    // is needed to see them.
    parent->SetActive(true);
    EXPECT_EQ(journal, (Journal{"C.Awake", "C.OnEnable"}));
    Frame();
    EXPECT_EQ(journal, (Journal{"C.Awake", "C.OnEnable", "C.Start", "C.Update", "C.LateUpdate"}));

    // Toggling: OnDisable/OnEnable again, never a second Awake or Start, no updates meanwhile.
    journal.clear();
    parent->SetActive(false);
    Frame();
    parent->SetActive(true);
    Frame();
    EXPECT_EQ(journal, (Journal{"C.OnDisable", "C.OnEnable", "C.Update", "C.LateUpdate"}));

    // A node that is never activated is destroyed without any call.
    journal.clear();
    auto sleeping = Node::Create("sleeping");
    sleeping->SetActive(false);
    sleeping->AddComponent<Recorder>(&journal, "S");
    DestroyImmediate(sleeping);
    EXPECT_TRUE(journal.empty());
}

TEST_F(LifecycleTest, EnabledFlag) {
    auto n = Node::Create();
    auto r = n->AddComponent<Recorder>(&journal, "A");
    r->SetEnabled(false);
    Frame();
    // A disabled component is not started or updated.
    EXPECT_EQ(journal, (Journal{"A.Awake", "A.OnEnable", "A.OnDisable"}));
    EXPECT_FALSE(r->IsActiveAndEnabled());
    journal.clear();
    // Start had not run while the component was disabled, so it is still due and comes in the next
    // frame, after OnEnable.
    r->SetEnabled(true);
    Frame();
    EXPECT_EQ(journal, (Journal{"A.OnEnable", "A.Start", "A.Update", "A.LateUpdate"}));
    // Disabled on an inactive node: no calls either way.
    journal.clear();
    n->SetActive(false);
    // The node is already inactive and OnDisable has been called, so clearing the flag adds
    // nothing. Reactivating the node then finds the component disabled and does not call OnEnable,
    // which leaves a single entry.
    r->SetEnabled(false);
    n->SetActive(true);
    EXPECT_EQ(journal, (Journal{"A.OnDisable"}));
}

TEST_F(LifecycleTest, StartComesBeforeAnyUpdateOfTheFrame) {
    auto n = Node::Create();
    n->AddComponent<Recorder>(&journal, "A");
    n->AddComponent<Recorder>(&journal, "B");
    journal.clear();
    Frame();
    // A phase passes over both components before the next one begins, so B.Start comes before
    // A.Update even though A was added first.
    EXPECT_EQ(journal, (Journal{"A.Start", "B.Start", "A.Update", "B.Update", "A.LateUpdate", "B.LateUpdate"}));
}

TEST_F(LifecycleTest, DestroyImmediateCallsChildrenFirstAndRefsTurnFalse) {
    auto parent = Node::Create("parent");
    auto child = Node::Create("child");
    auto grandchild = Node::Create("grandchild");
    child->SetParent(parent);
    grandchild->SetParent(child);
    auto pr = parent->AddComponent<Recorder>(&journal, "P");
    auto cr = child->AddComponent<Recorder>(&journal, "C");
    grandchild->AddComponent<Recorder>(&journal, "G");
    journal.clear();

    DestroyImmediate(parent);
    // Teardown goes depth first: the grandchild is finished, OnDisable and then OnDestroy, before
    // its parent is touched. A component's OnDestroy can therefore still find the parent's
    // component undestroyed.
    EXPECT_EQ(journal, (Journal{"G.OnDisable", "G.OnDestroy", "C.OnDisable", "C.OnDestroy", "P.OnDisable",
                                "P.OnDestroy"}));
    EXPECT_FALSE(parent);
    EXPECT_FALSE(child);
    EXPECT_FALSE(grandchild);
    EXPECT_FALSE(pr);
    EXPECT_FALSE(cr);
    EXPECT_TRUE(parent == nullptr);
    // A dead Ref compares equal to null, but using it throws instead of reaching the destroyed
    // node.
    EXPECT_THROW(parent->Name(), MissingReferenceError);
    EXPECT_TRUE(Scene::Active().RootNodes().empty());
    // Destroying again is harmless.
    DestroyImmediate(parent);
    Destroy(child);
}

TEST_F(LifecycleTest, DestroyWaitsForTheEndOfTheFrame) {
    auto keep = Node::Create("keep");
    auto n = Node::Create("n");
    auto child = Node::Create("child");
    child->SetParent(n);
    auto r = child->AddComponent<Recorder>(&journal, "C");
    auto onKeep = keep->AddComponent<Recorder>(&journal, "K");
    // Gets Start out of the way, so the journal below holds updates and teardown alone.
    Frame();
    journal.clear();

    Destroy(n);
    // Queued after the node, yet K is torn down before C in the expected journal: teardown here
    // does not follow the order of the Destroy calls.
    Destroy(onKeep);
    EXPECT_TRUE(n);
    EXPECT_TRUE(child);
    EXPECT_TRUE(onKeep);
    Frame();  // updates still run this frame, destruction after them
    EXPECT_EQ(journal, (Journal{"K.Update", "C.Update", "K.LateUpdate", "C.LateUpdate", "K.OnDisable", "K.OnDestroy",
                                "C.OnDisable", "C.OnDestroy"}));
    EXPECT_FALSE(n);
    EXPECT_FALSE(child);
    EXPECT_FALSE(r);
    EXPECT_FALSE(onKeep);
    // Destroying a component leaves its node alive, just without that component.
    EXPECT_TRUE(keep);
    EXPECT_TRUE(keep->Components().empty());
}

// Destroys a node from inside its own calls, as scene code does.
class SelfDestroyer : public ComponentT<SelfDestroyer> {
public:
    bool now = true;
    // Being a Ref, it turns false once the node is destroyed, so later updates skip the
    // destruction without having to clear it.
    Ref<Node> victim;
    int updatesAfter = 0;

protected:
    void Update() override {
        if (victim) {
            if (now)
                DestroyImmediate(victim);
            else
                Destroy(victim);
        }
        ++updatesAfter;  // touches this object after destroying it: must still be in memory
    }
};

TEST_F(LifecycleTest, DestroyingDuringUpdateSkipsTheDestroyedAndFreesSafely) {
    auto a = Node::Create("a");
    auto b = Node::Create("b");
    auto killer = a->AddComponent<SelfDestroyer>();
    b->AddComponent<Recorder>(&journal, "B");
    // No victim is set yet, so this frame just lets both components start.
    Frame();
    journal.clear();

    // The killer's node was created first and updates first, so B is destroyed in the middle of
    // the update phase. The loop must cope with a component vanishing before its turn.
    killer->victim = b;
    Frame();
    // B is gone before its Update of this frame.
    EXPECT_EQ(journal, (Journal{"B.OnDisable", "B.OnDestroy"}));
    EXPECT_FALSE(b);

    // The component now destroys itself during its own Update and then writes a field, so its
    // memory has to last until the call has returned.
    killer->victim = a;  // its own node
    Frame();
    EXPECT_FALSE(a);
    EXPECT_FALSE(killer);
    EXPECT_TRUE(Scene::Active().RootNodes().empty());
}

TEST_F(LifecycleTest, ExceptionsInCallsAreLoggedAndTheFrameGoesOn) {
    class Thrower : public ComponentT<Thrower> {
    protected:
        void Update() override {
            // An empty Ref throws on access just as one to a destroyed node does.
            Ref<Node> dead;
            dead->Name();  // MissingReferenceError
        }
    };
    auto n = Node::Create();
    n->AddComponent<Thrower>();
    n->AddComponent<Recorder>(&journal, "A");
    journal.clear();
    Frame();
    EXPECT_EQ(m_log.Count(LogType::Exception), 1);
    // The recorder sits behind the thrower on the same node and still gets its Update, so an
    // exception ends the one call and not the phase.
    EXPECT_EQ(journal, (Journal{"A.Start", "A.Update", "A.LateUpdate"}));
}

TEST_F(LifecycleTest, InstantiateMakesADeepCopyWithClonedComponents) {
    auto tmpl = Node::CreateTemplate("LightTemplate");
    tmpl->SetLocalPosition({1, 2, 3});
    tmpl->SetLayer(7);
    auto light = tmpl->AddComponent<Light>();
    light->SetRange(42);
    light->SetType(LightType::Spot);
    auto rec = tmpl->AddComponent<Recorder>(&journal, "T");
    // Set on this recorder alone; the inactive child's recorder keeps 0, so the copies show that
    // field values travel with their own component.
    rec->setting = 5;
    auto child = Node::Create("child");
    child->SetParent(Ref<Node>(tmpl.get()));  // a scene node moved into the template
    auto inactive = Node::Create("inactive");
    inactive->SetParent(child);
    inactive->SetActive(false);
    inactive->AddComponent<Recorder>(&journal, "I");
    EXPECT_TRUE(journal.empty());  // template components get no calls
    EXPECT_FALSE(tmpl->IsInScene());
    // The child began as a root of the scene. Parenting it to the template took it, and whatever
    // is placed below it, out of the scene.
    EXPECT_TRUE(Scene::Active().RootNodes().empty());

    auto copy = Node::Instantiate(*tmpl);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Name(), "LightTemplate");
    EXPECT_NE(copy->GetInstanceID(), tmpl->GetInstanceID());
    EXPECT_EQ(copy->LocalPosition(), (Vector3{1, 2, 3}));
    EXPECT_EQ(copy->Layer(), 7);
    EXPECT_FALSE(copy->Parent());
    // Only the top of the copy is a root; its copied descendants hang below it.
    EXPECT_EQ(Scene::Active().RootNodes().size(), 1u);

    auto copiedLight = copy->GetComponent<Light>();
    ASSERT_TRUE(copiedLight);
    EXPECT_NE(copiedLight, light);
    EXPECT_NE(copiedLight->GetInstanceID(), light->GetInstanceID());
    EXPECT_EQ(copiedLight->Range(), 42);
    EXPECT_EQ(copiedLight->Type(), LightType::Spot);
    EXPECT_EQ(copiedLight->GetNode(), copy);
    EXPECT_EQ(copy->GetComponent<Recorder>()->setting, 5);

    ASSERT_EQ(copy->ChildCount(), 1);
    auto copiedChild = copy->GetChild(0);
    EXPECT_NE(copiedChild, child);
    ASSERT_EQ(copiedChild->ChildCount(), 1);
    auto copiedInactive = copiedChild->GetChild(0);
    EXPECT_FALSE(copiedInactive->ActiveSelf());
    EXPECT_EQ(copiedInactive->GetComponent<Recorder>()->setting, 0);
    // The active parts of the copy are awake; the inactive child's component is not.
    EXPECT_EQ(journal, (Journal{"T.Awake", "T.OnEnable"}));

    // Changing the copy leaves the template alone.
    copiedLight->SetRange(1);
    EXPECT_EQ(light->Range(), 42);

    // Under a parent, keeping the template's local values.
    auto holder = Node::Create("holder");
    holder->SetLocalPosition({10, 0, 0});
    auto placed = Node::Instantiate(*tmpl, holder);
    EXPECT_EQ(placed->Parent(), holder);
    // The local position is kept rather than adjusted to hold a world position: under a holder at
    // x = 10 the copy still reads 1, 2, 3.
    EXPECT_EQ(placed->LocalPosition(), (Vector3{1, 2, 3}));

    // A destroyed template is refused.
    DestroyImmediate(Ref<Node>(tmpl.get()));
    // tmpl still holds the object, so it can be asked whether it is alive after its destruction.
    EXPECT_FALSE(tmpl->IsAlive());
    EXPECT_FALSE(Node::Instantiate(*tmpl));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "destroyed"));
    EXPECT_TRUE(copy);  // copies are independent of it
}

TEST_F(LifecycleTest, ReparentingIntoAndOutOfInactiveParents) {
    auto off = Node::Create("off");
    off->SetActive(false);
    auto n = Node::Create("n");
    n->AddComponent<Recorder>(&journal, "N");
    journal.clear();
    // Moving below an inactive parent changes the effective state, so OnDisable is called inside
    // SetParent. Moving back to the root calls OnEnable again, without a second Awake.
    n->SetParent(off);
    EXPECT_EQ(journal, (Journal{"N.OnDisable"}));
    n->SetParent(nullptr);
    EXPECT_EQ(journal, (Journal{"N.OnDisable", "N.OnEnable"}));
}

}  // namespace
}  // namespace vela
