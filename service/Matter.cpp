#include "service/Matter.h"

std::string Matter::description() const {
    // Carriage returns only, no line feeds: the text form that diagnostics have always shown.
    std::string text = "{\r";
    text += "        matterNumber: " + matterNumber_ + ",\r";
    text += "        matterDescription: " + matterDescription_ + ",\r";
    text += "        clientName: " + clientName_ + ",\r";
    text += "        email: " + email_ + "\r";
    text += "}";
    return text;
}
