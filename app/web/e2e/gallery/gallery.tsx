// Every base component once, for the browser tests of the design system. Only the page's own sources
// feed the style sheet, so a class the components use but the build does not generate shows up here.
import "../../src/styles.css";
import { createRoot } from "react-dom/client";
import {
  Button,
  CircleAlert,
  Field,
  Input,
  Notice,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Surface,
  Text,
} from "../../src/ui";

const options = Array.from({ length: 30 }, (_, i) => `选项 ${i + 1}`);

function Gallery() {
  return (
    <div className="flex flex-col items-start gap-4 p-4">
      <Button data-testid="button-default">默认</Button>
      <Button data-testid="button-sm" size="sm" variant="outline">
        小
      </Button>
      <Button data-testid="button-lg" size="lg">
        <CircleAlert className="size-app-icon-md" />大
      </Button>
      <Button data-testid="button-regular" variant="outline" className="font-normal">
        常规
      </Button>
      <Button data-testid="button-disabled" disabled>
        禁用
      </Button>
      <div style={{ width: 120 }}>
        <Text data-testid="text-truncate" truncate>
          这是一段很长很长很长很长很长很长很长很长的文字
        </Text>
      </div>
      <Text data-testid="text-leading" variant="ui" className="leading-none">
        行高
      </Text>
      <Text data-testid="text-stat" variant="stat" mono weight="semibold" tone="success">
        42
      </Text>
      <Notice data-testid="notice-danger" tone="danger" icon={<CircleAlert className="size-app-icon" />}>
        登录失败，请重试
      </Notice>
      <Surface data-testid="surface" padding="md" shadow="soft">
        面板
      </Surface>
      <div style={{ width: 300 }}>
        <Field label="名称" htmlFor="name-input">
          <Input id="name-input" placeholder="请输入" />
        </Field>
      </div>
      <div style={{ width: 200 }}>
        <Select>
          <SelectTrigger data-testid="select-trigger">
            <SelectValue placeholder="请选择" />
          </SelectTrigger>
          <SelectContent data-testid="select-content">
            {options.map((option) => (
              <SelectItem key={option} value={option}>
                {option}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
    </div>
  );
}

createRoot(document.getElementById("app")!).render(<Gallery />);
