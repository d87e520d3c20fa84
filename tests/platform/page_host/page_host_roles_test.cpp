#include "platform/page_host/page_host_roles.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace gw {
namespace {

using Role = PageRoles::Role;

// The roles, and what each stream was told, in order.
class PageRolesTest : public ::testing::Test {
  protected:
    void join(const std::string& id, Role role = Role::panel, bool own_view = false) {
        roles_.join(
            id, role, own_view, [this, id](bool holds) { told_[id].push_back(holds); },
            [this, id] { return !gone_.contains(id); });
    }

    PageRoles roles_;
    std::set<std::string> gone_;
    std::map<std::string, std::vector<bool>> told_;
};

TEST_F(PageRolesTest, TheFirstPageHoldsTheRoleAndTheNextTakesItOverInTurn) {
    join("a");
    join("b");
    join("c");
    EXPECT_TRUE(roles_.holds("a", Role::panel));
    EXPECT_FALSE(roles_.holds("b", Role::panel));
    EXPECT_EQ(told_["a"], std::vector<bool>{true});
    EXPECT_EQ(told_["b"], std::vector<bool>{false});

    // A page that stands by leaves without a word to anyone.
    roles_.leave("c");
    roles_.leave("a");
    EXPECT_TRUE(roles_.holds("b", Role::panel));
    EXPECT_EQ(told_["b"], (std::vector<bool>{false, true}));
    EXPECT_EQ(told_["c"], std::vector<bool>{false});
    roles_.leave("b");
    EXPECT_FALSE(roles_.holds("b", Role::panel));
    roles_.leave("unknown");

    join("d");
    EXPECT_TRUE(roles_.holds("d", Role::panel));
}

TEST_F(PageRolesTest, ThePanelAndTheDeskAreHeldApart) {
    join("panel", Role::panel);
    join("desk", Role::desk);
    join("second desk", Role::desk);
    EXPECT_TRUE(roles_.holds("panel", Role::panel));
    EXPECT_FALSE(roles_.holds("panel", Role::desk));
    EXPECT_TRUE(roles_.holds("desk", Role::desk));
    EXPECT_FALSE(roles_.holds("desk", Role::panel));
    EXPECT_FALSE(roles_.holds("second desk", Role::desk));
    // The panel's page leaving hands nothing to a desk.
    roles_.leave("panel");
    EXPECT_EQ(told_["second desk"], std::vector<bool>{false});
    roles_.leave("desk");
    EXPECT_TRUE(roles_.holds("second desk", Role::desk));
    EXPECT_FALSE(roles_.holds("", Role::desk));
}

TEST_F(PageRolesTest, TheProgramsOwnViewTakesThePanelFromABrowserTabAndGetsItBackFirst) {
    join("tab");
    join("other tab");
    join("view", Role::panel, true);
    EXPECT_TRUE(roles_.holds("view", Role::panel));
    EXPECT_FALSE(roles_.holds("tab", Role::panel));
    EXPECT_EQ(told_["tab"], (std::vector<bool>{true, false}));
    EXPECT_EQ(told_["view"], std::vector<bool>{true});

    // A second view of the program's own waits like any page.
    join("second view", Role::panel, true);
    EXPECT_EQ(told_["second view"], std::vector<bool>{false});
    EXPECT_TRUE(roles_.holds("view", Role::panel));

    // When the view goes, the role goes to the program's other view before any tab; then to the
    // tab that waited longest.
    roles_.leave("view");
    EXPECT_TRUE(roles_.holds("second view", Role::panel));
    roles_.leave("second view");
    EXPECT_TRUE(roles_.holds("tab", Role::panel));
    EXPECT_FALSE(roles_.holds("other tab", Role::panel));
}

TEST_F(PageRolesTest, AHolderWhosePageHasGonePassesItsRoleOnBeforeItsStreamEnds) {
    join("tab");
    join("waiting");
    // The tab reloads: its old stream is not ended yet when the new one comes.
    gone_.insert("tab");
    join("reloaded tab");
    EXPECT_TRUE(roles_.holds("waiting", Role::panel));
    EXPECT_FALSE(roles_.holds("reloaded tab", Role::panel));
    roles_.leave("tab");
    EXPECT_EQ(told_["tab"], std::vector<bool>{true});

    // With no page coming, the host's regular look finds a gone holder all the same.
    gone_.insert("waiting");
    roles_.pass_on_from_gone();
    EXPECT_TRUE(roles_.holds("reloaded tab", Role::panel));
    roles_.pass_on_from_gone();
    EXPECT_TRUE(roles_.holds("reloaded tab", Role::panel));
}

}  // namespace
}  // namespace gw
