# Copies the resources folder into the bundle when there is one (cmake -P script).
if(EXISTS "${FROM}")
  file(COPY "${FROM}/" DESTINATION "${TO}")
endif()
