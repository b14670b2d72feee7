#include <QApplication>

#include <gtest/gtest.h>

#include "shell/qt/asset_scheme.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tavrin::register_app_scheme();
    QApplication app(argc, argv);
    // Tests close windows on purpose; the application must outlive them.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
