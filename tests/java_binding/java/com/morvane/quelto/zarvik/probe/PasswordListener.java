package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.PasswordResetCallback;

// Counts the password flow's answers and keeps the last verification text.
public final class PasswordListener implements PasswordResetCallback {
    public volatile int answers = 0;
    public volatile String last = null;

    @Override
    public void OnPasswordExpired(long policy, long state, String text) {
        ++answers;
    }

    @Override
    public void OnPasswordPolicyRulesRetrieved(long policy) {
        ++answers;
    }

    @Override
    public void OnOldPasswordVerified(boolean ok, String text) {
        last = ok + " " + text;
        ++answers;
    }

    @Override
    public void OnNewPasswordVerified(boolean ok, String text) {
        ++answers;
    }

    @Override
    public void OnUserPasswordChanged(boolean ok, String text) {
        ++answers;
    }
}
