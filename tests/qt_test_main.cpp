#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need a QApplication; the pure tests do not mind one.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
