#include "common/codec_registry.h"

codec_registry& codec_registry::instance() {
    // Created by the first caller, whichever static initialiser that is, and
    // never destroyed, so that registrations and lookups from any start-up or
    // exit code find it.
    static codec_registry* registry = new codec_registry();
    return *registry;
}

bool codec_registry::add_reader(const std::string& type_name, image_reader reader) {
    readers[type_name] = reader;
    return true;
}

bool codec_registry::add_writer(const std::string& type_name, image_writer writer) {
    writers[type_name] = writer;
    return true;
}

image_reader codec_registry::find_reader(const std::string& type_name) const {
    auto it = readers.find(type_name);
    return it == readers.end() ? nullptr : it->second;
}

image_writer codec_registry::find_writer(const std::string& type_name) const {
    auto it = writers.find(type_name);
    return it == writers.end() ? nullptr : it->second;
}
