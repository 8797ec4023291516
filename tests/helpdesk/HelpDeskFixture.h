#pragma once

#include <memory>
#include <string>

#include "data/DatabaseManager.h"
#include "tests/support/TestDatabase.h"

// A database with the people and things a request needs: an operator, two technicians and an
// administrator (with addresses), a request type of 4 hours, two cameras, an IO controller, a video server
// and one free-text custom field for each step of a request.
class THelpDeskTest : public TBackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TDatabaseManager& Manager() { return *Manager_; }
    TRequest& Requests() { return *Manager_->Requests; }

    // Adds a user with the types (a bit set: 1 administrator, 2 operator, 4 technician); returns its key.
    int32_t AddUser(const std::string& name, const std::string& email, int typeBits);
    // The value of the step's free-text field.
    TCustomFieldRelationshipData Value(int32_t systemRegister, const std::string& text) const;
    // Opens a request of the fixture's type by the operator; returns its number.
    int32_t Open(TDateTime date, const std::string& title = "Camera 3 offline", int32_t parent = -1);
    int64_t Count(const std::string& sql);

    int32_t Operator = 0, Technician = 0, OtherTechnician = 0, Administrator = 0;
    int32_t RequestType = 0;
    int32_t CameraA = 0, CameraB = 0, IOController = 0, VideoServer = 0;
    int32_t StepItem[4] = {0, 0, 0, 0};  // the free-text item of each step's field, by register

private:
    std::unique_ptr<TDatabaseManager> Manager_;
};
