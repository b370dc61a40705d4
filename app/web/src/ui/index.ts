export { cn } from "./cn";
export { Button, buttonClasses, type ButtonProps } from "./Button";
export { Text, textClasses, type TextProps } from "./Text";
export { Notice, type NoticeProps } from "./Notice";
export { Surface, type SurfaceProps } from "./Surface";
export { Input, type InputProps } from "./Input";
export { Field, type FieldProps } from "./Field";
export { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./Select";
export * from "./icons";
