// The page's stroked line icons (24-unit square, stroke 2, round caps and joins, current colour).
export {
  Bot,
  Check,
  ChevronDown,
  ChevronRight,
  ChevronUp,
  CircleAlert,
  Cpu,
  ExternalLink,
  LayoutDashboard,
  LoaderCircle,
  Lock,
  LogOut,
  Plus,
  RotateCcw,
} from "lucide-react";
