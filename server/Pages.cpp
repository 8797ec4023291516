/*
 * Gathers each module's page registration into RegisterAllPages, which calls them one after
 * another and keeps no state of its own. A module's pages are wired only if its call appears in
 * this list.
 */
#include "Pages.h"

#include "core/ConfigurationPage.h"
#include "core/MainPage.h"
#include "core/UserRegister.h"
#include "devices/DevicePages.h"
#include "helpdesk/RequestCustomFieldsPage.h"
#include "helpdesk/RequestInsertPage.h"
#include "helpdesk/RequestSearchPage.h"
#include "helpdesk/RequestTypeRegister.h"
#include "occurrences/CustomFieldsPage.h"
#include "occurrences/OccurrenceFilterPage.h"
#include "occurrences/OccurrenceInsert.h"
#include "occurrences/OccurrenceTypeRegister.h"
#include "reports/ReportConfig.h"

void RegisterAllPages() {
    RegisterLoginPages();
    RegisterUserRegisterPage();
    RegisterDevicePages();
    RegisterConfigurationPage();
    RegisterOccurrenceInsertPages();
    RegisterOccurrenceTypeRegisterPage();
    RegisterOccurrenceCustomFieldsPage();
    RegisterRequestPages();
    RegisterRequestTypeRegisterPage();
    RegisterRequestCustomFieldsPage();
    RegisterRequestSearchPage();
    RegisterChartPages();
    RegisterOccurrenceSearchPages();
}
