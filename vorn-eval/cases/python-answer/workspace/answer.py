import sys
print(41)
