#include "Pages.h"

#include "core/ConfigurationPage.h"
#include "core/MainPage.h"
#include "core/UserRegister.h"
#include "devices/DevicePages.h"
#include "occurrences/CustomFieldsPage.h"
#include "occurrences/OccurrenceFilterPage.h"
#include "occurrences/OccurrenceInsert.h"
#include "occurrences/OccurrenceTypeRegister.h"

void RegisterAllPages() {
    RegisterLoginPages();
    RegisterUserRegisterPage();
    RegisterDevicePages();
    RegisterConfigurationPage();
    RegisterOccurrenceInsertPages();
    RegisterOccurrenceTypeRegisterPage();
    RegisterOccurrenceCustomFieldsPage();
    RegisterOccurrenceSearchPages();
}
