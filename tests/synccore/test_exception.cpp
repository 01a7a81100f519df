/*
 * Checks the texts of the exception classes and that copying, nesting and rethrowing keep the
 * dynamic class. A nested cause is cloned into its holder, so each holder owns its own and
 * outlives the original.
 */
#include "OrvaneException.h"

#include <gtest/gtest.h>

using Orvane::Exception;
using Orvane::StdBootException;

TEST(Exception, DefaultAndMessageTexts) {
    Exception e;
    EXPECT_STREQ("", e.what());
    // With no message the ": " after the class name is left out too.
    EXPECT_EQ("Exception", e.displayText());

    Exception nd("Not a directory: /tmp/x");
    EXPECT_STREQ("Not a directory: /tmp/x", nd.what());
    EXPECT_EQ("Exception: Not a directory: /tmp/x", nd.displayText());

    // An empty argument adds no separator; a filled one is joined with ": ".
    Exception noArg("first", "", nullptr);
    EXPECT_STREQ("first", noArg.what());
    Exception withArg("first", "second", nullptr);
    EXPECT_STREQ("first: second", withArg.what());

    StdBootException boot("Cannot load RawData from file");
    EXPECT_EQ("Standard Boot Exception: Cannot load RawData from file", boot.displayText());
}

TEST(Exception, NestedIsOwnedCopyOfItsOwnClass) {
    StdBootException cause("cause");
    auto outer = std::make_unique<Exception>("outer", cause);
    ASSERT_NE(nullptr, outer->nested());
    EXPECT_NE(&cause, outer->nested());
    EXPECT_NE(nullptr, dynamic_cast<const StdBootException*>(outer->nested()));

    std::unique_ptr<Exception> copy(outer->clone());
    ASSERT_NE(nullptr, copy->nested());
    EXPECT_NE(outer->nested(), copy->nested());
    // Destroying the source first shows that the clone's nested exception is a deep copy, not a
    // shared pointer.
    outer.reset();
    EXPECT_STREQ("cause", copy->nested()->what());
    EXPECT_STREQ("cause", cause.what());
}

TEST(Exception, SelfAssignmentKeepsEverything) {
    Exception e("msg", StdBootException("inner"));
    const Exception* nestedBefore = e.nested();
    Exception& self = e;
    e = self;
    EXPECT_STREQ("msg", e.what());
    // The same pointer must remain: assignment to itself may not free and re-clone the nested
    // exception.
    EXPECT_EQ(nestedBefore, e.nested());
}

TEST(Exception, RethrowKeepsDynamicClass) {
    StdBootException boot("boom");
    const Exception& base = boot;
    // A plain throw of the base reference would slice to Exception; rethrow() throws the real
    // class.
    EXPECT_THROW(base.rethrow(), StdBootException);
    // A nested exception rethrown from its holder keeps its class too.
    Exception outer("outer", boot);
    EXPECT_THROW(outer.nested()->rethrow(), StdBootException);
    EXPECT_THROW(outer.rethrow(), Exception);
    try {
        base.rethrow();
    } catch (const std::exception& e) {
        EXPECT_STREQ("boom", e.what());
    }
}
