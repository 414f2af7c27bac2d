// GoogleTest's main, but a run in which every test that ran passed and some
// were skipped ends with status 77, which CTest reports as a skip
// (SKIP_RETURN_CODE, set by kestra_gtest) instead of a pass.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return 77;
    return status;
}
