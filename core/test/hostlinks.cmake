# Makes the folder `dir` with target.ini and a symbolic link link.ini to it, made on the host side:
# under Wine the system's own call makes no link, and one made by the host shows no reparse point.
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/target.ini" "[old]\r\n")
file(CREATE_LINK target.ini "${dir}/link.ini" SYMBOLIC)
