package com.morvane.quelto.zarvik.probe;

import com.morvane.quelto.zarvik.UnifiedBusinessObjectObserver;
import com.morvane.quelto.zarvik.UnifiedCallback;

// One Java object that is both an observer and a callback.
public final class DualListener implements UnifiedBusinessObjectObserver, UnifiedCallback {
    public int guidChanges;

    @Override
    public void OnGuidChanged() {
        ++guidChanges;
    }
}
