// The factory wrapper's access to the configuration feature set. It lives
// with the configuration service because the framework does not know the type.

#include "configservice/ConfigFeatureSet.h"
#include "servicesframework/FactoryWrappers.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

std::shared_ptr<ConfigFeatureSet> UnifiedFactoryWrapper::getConfigFeatureSet() {
    return factory_->getFeatureSet<ConfigFeatureSet>();
}

}  // namespace DraxelUnified
