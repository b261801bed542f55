// Node trees of hostile shape: a parent chain 200,000 deep (walked, searched, copied,
// deactivated and destroyed without recursion), and long child lists that many nodes leave
// (sibling order kept, time linear).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"

namespace vela {
namespace {

using testing::EngineTest;

constexpr int kDeep = 200'000;

class Marker : public ComponentT<Marker> {
public:
    int value = 0;
};

class DeepHierarchyTest : public EngineTest {
protected:
    // A chain of kDeep nodes below a top-level node, each one unit above its parent; the last
    // one carries a Marker.
    std::vector<Ref<Node>> MakeChain() {
        std::vector<Ref<Node>> chain;
        chain.reserve(kDeep);
        chain.push_back(Node::Create("n0"));
        for (int i = 1; i < kDeep; ++i) {
            Ref<Node> node = Node::Create(fmt::format("n{}", i));
            node->SetLocalPosition({0, 1, 0});
            EXPECT_TRUE(node->SetParent(chain.back(), false));
            chain.push_back(node);
        }
        chain.back()->AddComponent<Marker>()->value = 7;
        return chain;
    }
};

TEST_F(DeepHierarchyTest, AChainIsWalkedSearchedAndComposedWithoutRecursion) {
    const std::vector<Ref<Node>> chain = MakeChain();
    const Ref<Node> top = chain.front();
    const Ref<Node> bottom = chain.back();

    int visited = 0;
    top->Walk([&](Node&) { ++visited; });
    EXPECT_EQ(visited, kDeep);
    Ref<Marker> marker = top->GetComponentInChildren<Marker>();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->value, 7);
    EXPECT_EQ(bottom->Position().y, static_cast<float>(kDeep - 1));
    EXPECT_EQ(bottom->Root().Get(), top.Get());
    EXPECT_EQ(Scene::Active().FindObjectsOfType<Marker>().size(), 1u);

    // A parent below the node is refused, and finding out costs nothing like the depth.
    EXPECT_FALSE(top->SetParent(bottom));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "the new parent is the node itself or one of its descendants"));

    // Activity follows the chain both ways.
    EXPECT_TRUE(bottom->ActiveInHierarchy());
    top->SetActive(false);
    EXPECT_FALSE(bottom->ActiveInHierarchy());
    EXPECT_FALSE(top->GetComponentInChildren<Marker>());
    top->SetActive(true);
    EXPECT_TRUE(bottom->ActiveInHierarchy());

    DestroyImmediate(top);
    EXPECT_FALSE(top);
    EXPECT_FALSE(bottom);
    EXPECT_FALSE(marker);
    EXPECT_EQ(Scene::Active().RootCount(), 0);
}

TEST_F(DeepHierarchyTest, AChainTemplateIsCopiedAndBothAreFreed) {
    std::shared_ptr<Node> chainTemplate = Node::CreateTemplate("t0");
    Ref<Node> last(chainTemplate.get());
    for (int i = 1; i < kDeep; ++i) {
        Ref<Node> node = Node::Create(fmt::format("t{}", i));
        ASSERT_TRUE(node->SetParent(last, false));
        last = node;
    }
    last->AddComponent<Marker>()->value = 3;
    EXPECT_FALSE(last->IsInScene());

    Ref<Node> copy = Node::Instantiate(*chainTemplate);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->IsInScene());
    int visited = 0;
    copy->Walk([&](Node& in_node) {
        ++visited;
        EXPECT_TRUE(in_node.ActiveInHierarchy());
    });
    EXPECT_EQ(visited, kDeep);
    Ref<Marker> copied = copy->GetComponentInChildren<Marker>();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->value, 3);

    // Destruction at the end of a frame, and the template going with its last holder.
    Destroy(copy);
    Frame();
    EXPECT_FALSE(copy);
    EXPECT_FALSE(copied);
    chainTemplate.reset();
    EXPECT_FALSE(last);
}

TEST_F(DeepHierarchyTest, ClearingTheSceneFreesADeepChain) {
    const std::vector<Ref<Node>> chain = MakeChain();
    Scene::Active().Clear();
    EXPECT_FALSE(chain.front());
    EXPECT_FALSE(chain.back());
}

TEST_F(DeepHierarchyTest, NodesLeavingALongChildListKeepTheOrderOfTheRest) {
    Ref<Node> parent = Node::Create("parent");
    std::vector<Ref<Node>> children;
    for (int i = 0; i < 10; ++i) {
        children.push_back(Node::Create(fmt::format("c{}", i)));
        children.back()->SetParent(parent, false);
    }
    Ref<Node> other = Node::Create("other");
    for (int i : {2, 5, 9, 0}) ASSERT_TRUE(children[static_cast<std::size_t>(i)]->SetParent(other, false));
    std::vector<std::string> names;
    for (int i = 0; i < parent->ChildCount(); ++i) names.push_back(parent->GetChild(i)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"c1", "c3", "c4", "c6", "c7", "c8"}));
    EXPECT_EQ(children[6]->GetSiblingIndex(), 3);
    EXPECT_EQ(other->GetChild(3)->Name(), "c0");
    children[8]->SetAsFirstSibling();
    EXPECT_EQ(parent->GetChild(0)->Name(), "c8");
    EXPECT_EQ(children[1]->GetSiblingIndex(), 1);

    // Moving each of 200,000 children away one by one, in order, as a scene build does.
    Ref<Node> wide = Node::Create("wide");
    std::vector<Ref<Node>> many;
    for (int i = 0; i < kDeep; ++i) {
        many.push_back(Node::Create("w"));
        many.back()->SetParent(wide, false);
    }
    for (int i = 1; i < kDeep; ++i) ASSERT_TRUE(many[static_cast<std::size_t>(i)]->SetParent(many[static_cast<std::size_t>(i - 1)], false));
    EXPECT_EQ(wide->ChildCount(), 1);
    EXPECT_EQ(many[1]->Parent().Get(), many[0].Get());
}

}  // namespace
}  // namespace vela
