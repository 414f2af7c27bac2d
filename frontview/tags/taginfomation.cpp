/*
 * Registers the tag record with Qt's meta-type system by name.
 */
#include "taginfomation.h"

void registerTagInfomation()
{
    qRegisterMetaType<TagInfomation>("TagInfomation");
}
