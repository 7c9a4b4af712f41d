/*
 * Checks a freshly built dialog's flags and null thread pointer.
 */
#include <gtest/gtest.h>

#include "app/PellanDlg.h"
#include "app/RecordingWindow.h"

TEST(Controller, InitialState)
{
    CRecordingWindow win;
    CPellanDlg dlg(&win);
    // The dialog's constructor takes the window, so the link back must follow.
    win.Attach(&dlg);
    EXPECT_TRUE(dlg.m_bNeedVersionRead);
    EXPECT_FALSE(dlg.m_bAutoConnect);
    EXPECT_EQ(dlg.m_pMonitorThread.load(), nullptr);
    EXPECT_EQ(dlg.m_bLogEnabled, 0);
}
