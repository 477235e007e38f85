#include <CORBA.h>
#include <gtest/gtest.h>

TEST(Types, Widths) {
    EXPECT_EQ(sizeof(CORBA::Long), 4u);
    EXPECT_EQ(sizeof(CORBA::ULongLong), 8u);
    EXPECT_EQ(sizeof(CORBA::WChar), 2u);
}
