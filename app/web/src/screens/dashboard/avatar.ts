// The first character of the user name (a whole code point), in upper case.
export function avatarInitial(username: string): string {
  const [first = ""] = Array.from(username);
  return first.toUpperCase();
}
