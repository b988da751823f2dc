#pragma once

// The inventory the host library tests browse: a real host store on a fresh application-support root with a
// group tree three levels deep (Prod / Web / Edge, and Lab beside Prod), a host in each, one host without a
// group, one whose name is blank, and a recency file that puts two hosts in front.

#include "Support/Hosts/HostStoreFixture.h"

#include "Kelvary/Services/Hosts/HostStore.h"
#include "Kelvary/Views/Hosts/HostLibraryFiltering.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace UITest {

class HostLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HostsTest::resetRoot();
        store = std::make_unique<Kelvary::HostStore>(passwords);
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        prod = group("Prod");
        web = group("Web", prod.id);
        edge = group("Edge", web.id);
        lab = group("Lab");
        hostIDs["web-1"] = host("web-1", "10.0.0.1", "deploy", web.id);
        hostIDs["edge"] = host("edge", "edge.example.net", "", edge.id);
        hostIDs["prod db"] = host("prod db", "db.internal", "postgres", prod.id);
        hostIDs["lab box"] = host("lab box", "lab.local", "pi", lab.id);
        hostIDs["loose"] = host("loose", "192.168.1.5", "root", std::nullopt);
        hostIDs["blank.example.org"] = host("  \t ", "blank.example.org", "", std::nullopt);
        // Edge most recently; loose and the lab box at the same time, so the inventory's order decides.
        using Kelvary::Date;
        ASSERT_TRUE(store->recordSuccessfulConnection(hostIDs["edge"], Date::fromTimeIntervalSince1970(2000)));
        ASSERT_TRUE(store->recordSuccessfulConnection(hostIDs["lab box"], Date::fromTimeIntervalSince1970(1000)));
        ASSERT_TRUE(store->recordSuccessfulConnection(hostIDs["loose"], Date::fromTimeIntervalSince1970(1000)));
    }

    void TearDown() override
    {
        store.reset();
        Kelvary::AppPaths::releaseRoot();
    }

    Kelvary::HostGroup group(const std::string& name, const std::optional<Kelvary::UUID>& parent = std::nullopt)
    {
        auto created = store->createGroup(name, parent);
        EXPECT_TRUE(created) << name;
        return created ? created.value() : Kelvary::HostGroup{};
    }

    Kelvary::UUID host(const std::string& name, const std::string& hostname, const std::string& username,
                       const std::optional<Kelvary::UUID>& groupID)
    {
        Kelvary::HostProfile profile;
        profile.name = name;
        profile.hostname = hostname;
        profile.username = username;
        profile.groupID = groupID;
        EXPECT_TRUE(store->save(profile)) << name;
        return profile.id;
    }

    static std::vector<std::string> shownNames(const std::vector<Kelvary::HostProfile>& hosts)
    {
        std::vector<std::string> names;
        for (const auto& h : hosts) names.push_back(Kelvary::HostLibraryFiltering::shownName(h));
        return names;
    }

    static std::vector<std::string> groupNames(const std::vector<Kelvary::HostGroup>& groups)
    {
        std::vector<std::string> names;
        for (const auto& g : groups) names.push_back(g.name);
        return names;
    }

    std::optional<Kelvary::UUID> groupOf(const std::string& hostName) const
    {
        auto found = store->profile(hostIDs.at(hostName));
        return found ? found->groupID : std::nullopt;
    }

    HostsTest::InMemoryPasswords passwords;
    std::unique_ptr<Kelvary::HostStore> store;
    Kelvary::HostGroup prod, web, edge, lab;
    std::map<std::string, Kelvary::UUID> hostIDs;
};

} // namespace UITest
